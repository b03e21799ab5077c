// JsonView: a read-only view of a JSON text in its plain form, the form the
// senders of S3 event notifications write, read in one pass without a
// value tree of its own: reading a notification into a Json::Value costs
// several times the rest of its processing.
//
// The plain form: whitespace of space, tab, CR and LF; objects without a
// repeated key; arrays; strings without backslash or control character;
// integers of at most 18 digits with no leading zero and no "-0"; true,
// false and null; at most kMaxDepth levels; nothing after the root but
// whitespace. A text outside it is not read (Read answers false) and is left
// to jsoncpp. Within it, jsoncpp's reader of the default settings reads the
// same values, so a Value here answers as the Json::Value of that text.
//
// Value offers the part of Json::Value's const interface that the
// notification formats use, with its results. Where Json::Value would throw
// (a member of a string, the text of an array, ...) it throws Irregular,
// which is no std::exception: the caller drops what it took from the view
// and judges the text again with jsoncpp, whose exception and log line are
// then the ones the text always had.
//
// Ownership: a view refers into the text it read, which must outlive its
// use; Read drops what an earlier Read made.
//
// Threading: one thread uses a view at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace s3link {

class JsonView {
 public:
  static constexpr int kMaxDepth = 64;

  // An access that Json::Value refuses with an exception.
  struct Irregular {};

  class Value {
   public:
    bool isMember(const char* key) const;
    bool isArray() const;
    // The member `key` of an object; null when it has none, and for null.
    Value operator[](const char* key) const;
    // The element `index` of an array; null past its end, and for null.
    Value operator[](unsigned index) const;
    Value operator[](int index) const;
    // Elements of an array, members of an object; 0 for anything else.
    unsigned size() const;
    // A string's bytes, an integer's digits, "true" or "false", "" for null.
    std::string asString() const;

   private:
    friend class JsonView;
    static constexpr uint32_t kNull = 0xFFFFFFFF;
    Value(const JsonView* view, uint32_t index) : view_(view), index_(index) {}
    int Type() const;

    const JsonView* view_;
    // kNull: the null of a missing member or element.
    uint32_t index_;
  };

  // Reads `text`; false when it is not in the plain form.
  [[nodiscard]] bool Read(std::string_view text);
  // The root value of the last text read in the plain form.
  Value Root() const { return Value(this, 0); }

 private:
  enum Type : uint8_t { kNullType, kTrue, kFalse, kInteger, kString, kArray, kObject };
  struct Node {
    Type type = kNullType;
    // Children of an array or object.
    uint32_t count = 0;
    // One past the node's last descendant: its next sibling.
    uint32_t end = 0;
    // The member's key within its object; empty elsewhere.
    std::string_view key;
    // A string's bytes (without quotes), an integer's digits.
    std::string_view text;
  };

  class Reader;
  // The index of the child `key` of object node `index`, or Value::kNull.
  uint32_t FindMember(uint32_t index, const char* key) const;

  std::vector<Node> nodes_;
};

}  // namespace s3link
