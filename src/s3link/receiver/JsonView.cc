#include "s3link/receiver/JsonView.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace s3link {

namespace json_view {
namespace {

// An object with more members is left to jsoncpp: the test for repeated keys
// compares each key with the ones before it.
constexpr uint32_t kMaxMembers = 64;
// Integers of more digits may not fit jsoncpp's 64-bit integers, whose text
// would then differ from the digits.
constexpr long kMaxDigits = 18;

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The bytes that end a run of plain string bytes: the closing quote, a
// backslash and the control characters.
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    for (int c = 0; c < 0x20; c++) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStringStops;

}  // namespace
}  // namespace json_view

// One pass over the text, appending the nodes in document order.
class JsonView::Reader {
 public:
  Reader(std::string_view text, std::vector<Node>& nodes)
      : at_(text.data()), end_(text.data() + text.size()), nodes_(nodes) {}

  bool Document() {
    SkipSpace();
    if (!ReadValue(1, {})) return false;
    SkipSpace();
    return at_ == end_;
  }

 private:
  void SkipSpace() {
    // Whitespace is at most the blank: most bytes end the loop at one test.
    while (at_ < end_ && static_cast<unsigned char>(*at_) <= ' ' && json_view::Space(*at_)) ++at_;
  }

  bool Next(char c) const { return at_ < end_ && *at_ == c; }

  bool ReadValue(int depth, std::string_view key) {
    if (at_ == end_) return false;
    const auto index = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    nodes_[index].key = key;
    bool read = false;
    switch (*at_) {
      case '{':
        read = depth <= kMaxDepth && ReadObject(index, depth);
        break;
      case '[':
        read = depth <= kMaxDepth && ReadArray(index, depth);
        break;
      case '"':
        nodes_[index].type = kString;
        read = ReadString(nodes_[index].text);
        break;
      case 't':
        nodes_[index].type = kTrue;
        read = ReadWord("true");
        break;
      case 'f':
        nodes_[index].type = kFalse;
        read = ReadWord("false");
        break;
      case 'n':
        nodes_[index].type = kNullType;
        read = ReadWord("null");
        break;
      default:
        nodes_[index].type = kInteger;
        read = ReadInteger(nodes_[index].text);
        break;
    }
    nodes_[index].end = static_cast<uint32_t>(nodes_.size());
    return read;
  }

  bool ReadObject(uint32_t index, int depth) {
    nodes_[index].type = kObject;
    ++at_;
    SkipSpace();
    if (Next('}')) {
      ++at_;
      return true;
    }
    for (uint32_t count = 1; count <= json_view::kMaxMembers; count++) {
      std::string_view key;
      if (!Next('"') || !ReadString(key)) return false;
      SkipSpace();
      if (!Next(':')) return false;
      ++at_;
      SkipSpace();
      const auto child = static_cast<uint32_t>(nodes_.size());
      if (!ReadValue(depth + 1, key)) return false;
      for (uint32_t sibling = index + 1; sibling < child; sibling = nodes_[sibling].end) {
        if (nodes_[sibling].key == key) return false;
      }
      nodes_[index].count = count;
      SkipSpace();
      if (Next('}')) {
        ++at_;
        return true;
      }
      if (!Next(',')) return false;
      ++at_;
      SkipSpace();
    }
    return false;
  }

  bool ReadArray(uint32_t index, int depth) {
    nodes_[index].type = kArray;
    ++at_;
    SkipSpace();
    if (Next(']')) {
      ++at_;
      return true;
    }
    for (uint32_t count = 1;; count++) {
      if (!ReadValue(depth + 1, {})) return false;
      nodes_[index].count = count;
      SkipSpace();
      if (Next(']')) {
        ++at_;
        return true;
      }
      if (!Next(',')) return false;
      ++at_;
      SkipSpace();
    }
  }

  // At the opening quote.
  bool ReadString(std::string_view& text) {
    const char* start = ++at_;
    SkipPlainStringBytes();
    if (at_ == end_ || *at_ != '"') return false;
    text = std::string_view(start, static_cast<size_t>(at_ - start));
    ++at_;
    return true;
  }

  // Moves to the first byte that is not a plain string byte (or the end).
  // Strings are most of a notification's bytes: sixteen at a time where the
  // processor allows, then one look-up a byte.
  void SkipPlainStringBytes() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (end_ - at_ >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
      // A control character is at most 0x1F: min(b, 0x1F) == b for it only.
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes));
      const int mask = _mm_movemask_epi8(stops);
      if (mask != 0) {
        at_ += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      at_ += 16;
    }
#endif
    while (at_ < end_ && !json_view::kStringStops.stop[static_cast<unsigned char>(*at_)]) ++at_;
  }

  bool ReadWord(const char* word) {
    const size_t len = strlen(word);
    if (static_cast<size_t>(end_ - at_) < len || memcmp(at_, word, len) != 0) return false;
    at_ += len;
    return true;
  }

  bool ReadInteger(std::string_view& text) {
    const char* start = at_;
    const bool negative = Next('-');
    if (negative) ++at_;
    const char* digits = at_;
    if (!(at_ < end_ && json_view::Digit(*at_))) return false;
    if (*at_ == '0') {
      // "-0" reads as 0, whose text is not the digits.
      if (negative) return false;
      ++at_;
    } else {
      while (at_ < end_ && json_view::Digit(*at_)) ++at_;
    }
    if (at_ - digits > json_view::kMaxDigits) return false;
    // A fraction, an exponent or a leading zero: not an integer of the
    // plain form.
    if (at_ < end_ &&
        (json_view::Digit(*at_) || *at_ == '.' || *at_ == 'e' || *at_ == 'E' || *at_ == '+' || *at_ == '-'))
      return false;
    text = std::string_view(start, static_cast<size_t>(at_ - start));
    return true;
  }

  const char* at_;
  const char* const end_;
  std::vector<Node>& nodes_;
};

bool JsonView::Read(std::string_view text) {
  nodes_.clear();
  if (Reader(text, nodes_).Document()) return true;
  nodes_.clear();
  return false;
}

uint32_t JsonView::FindMember(uint32_t index, const char* key) const {
  const Node& object = nodes_[index];
  const std::string_view wanted(key);
  for (uint32_t child = index + 1; child < object.end; child = nodes_[child].end) {
    if (nodes_[child].key == wanted) return child;
  }
  return Value::kNull;
}

int JsonView::Value::Type() const { return index_ == kNull ? kNullType : view_->nodes_[index_].type; }

bool JsonView::Value::isMember(const char* key) const {
  const int type = Type();
  if (type == kNullType) return false;
  if (type != kObject) throw Irregular{};
  return view_->FindMember(index_, key) != kNull;
}

bool JsonView::Value::isArray() const { return Type() == kArray; }

JsonView::Value JsonView::Value::operator[](const char* key) const {
  const int type = Type();
  if (type == kNullType) return Value(view_, kNull);
  if (type != kObject) throw Irregular{};
  return Value(view_, view_->FindMember(index_, key));
}

JsonView::Value JsonView::Value::operator[](unsigned index) const {
  const int type = Type();
  if (type == kNullType) return Value(view_, kNull);
  if (type != kArray) throw Irregular{};
  const std::vector<Node>& nodes = view_->nodes_;
  if (index >= nodes[index_].count) return Value(view_, kNull);
  uint32_t child = index_ + 1;
  for (unsigned i = 0; i < index; i++) child = nodes[child].end;
  return Value(view_, child);
}

JsonView::Value JsonView::Value::operator[](int index) const {
  if (index < 0) throw Irregular{};
  return (*this)[static_cast<unsigned>(index)];
}

unsigned JsonView::Value::size() const {
  const int type = Type();
  return type == kArray || type == kObject ? view_->nodes_[index_].count : 0;
}

std::string JsonView::Value::asString() const {
  switch (Type()) {
    case kNullType:
      return "";
    case kTrue:
      return "true";
    case kFalse:
      return "false";
    case kInteger:
    case kString:
      return std::string(view_->nodes_[index_].text);
    default:
      throw Irregular{};
  }
}

}  // namespace s3link
