// The plain-form view of JSON texts (JsonView) against jsoncpp's reader of
// the default settings: which texts it reads itself, and that every value
// of those answers each call as jsoncpp's value of the same text does,
// throwing where jsoncpp throws.
#include "s3link/receiver/JsonView.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include "s3link/receiver/JsonViewDifference.h"

namespace {

using s3link::JsonView;

std::optional<Json::Value> ReadWithJsoncpp(const std::string& text) {
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value root;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) return std::nullopt;
  return root;
}

std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string ObjectOf(int members) {
  std::string text = "{";
  for (int i = 0; i < members; i++) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

TEST(JsonViewTest, PlainTextsAnswerAsJsoncppsValues) {
  const std::string texts[] = {
      R"({"Records":[{"eventSource":"ceph:s3","s3":{"object":{"key":"a/b","size":1048576}}}]})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 0 , true , false , null , \"x\" , { } , [ ] ] , \"b\" : { \"a\" : \"\" } } \n",
      R"({"a":123456789012345678,"b":-123456789012345678})",
      "{\"a\":\"caf\xc3\xa9\",\"b\":\"\x7f\",\"\":\"empty key\"}",
      R"({"a":{"a":{"a":{"b":1}}},"b":[[1,[2,[3]]],{"a":[]}]})",
      R"(["a",{"a":1},[],null])",
      R"("text")",
      "7",
      "-7",
      "0",
      "true",
      "false",
      "null",
      "{}",
      "[]",
      Nested(JsonView::kMaxDepth),
      ObjectOf(64),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    JsonView view;
    ASSERT_TRUE(view.Read(text));
    std::optional<Json::Value> json = ReadWithJsoncpp(text);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(jsonviewtest::FirstDifference(*json, view.Root()), "");
  }
}

// Outside the plain form jsoncpp's own rules decide (comments, trailing
// commas, escapes, numbers it converts, a repeated key's last value, what
// follows the root, ...), or the text is no JSON at all.
TEST(JsonViewTest, OtherTextsAreLeftToJsoncpp) {
  const std::string texts[] = {
      R"({"a":"x\"y"})",
      R"({"a":"\u0041"})",
      R"({"a\/":1})",
      std::string("{\"a\":\"x") + '\x01' + "\"}",
      std::string("{\"a\":\"x") + '\0' + "\"}",
      "{\"a\":\"x\ty\"}",
      R"({"a":1 /* c */})",
      R"({"a":1} // c)",
      R"({"a":1,})",
      R"([1,])",
      R"({"a":1,"a":2})",
      R"({"b":{"a":1},"c":{"x":2,"x":3}})",
      R"({"a":1.5})",
      R"({"a":1e3})",
      R"({"a":1E3})",
      R"({"a":01})",
      R"({"a":-0})",
      R"({"a":+1})",
      R"({"a":1234567890123456789})",
      R"({"a":-1234567890123456789})",
      "\xef\xbb\xbf{}",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({'a':1})",
      R"({"a":tru})",
      R"({"a":True})",
      R"({a:1})",
      R"({"a"})",
      R"({"a":})",
      R"({"a":1)",
      R"(["a")",
      R"(["a)",
      "",
      "  ",
      "\v{}",
      Nested(JsonView::kMaxDepth + 1),
      ObjectOf(65),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    JsonView view;
    EXPECT_FALSE(view.Read(text));
  }
}

// Strings are scanned many bytes at a time: a byte that ends or spoils the
// plain form is found at every offset within the scanned blocks and their
// tails, and the bytes that belong to it (the blank, DEL, bytes above 0x7F)
// never end a string early.
TEST(JsonViewTest, StringsAreScannedWholeAtEveryOffset) {
  struct Case {
    char byte;
    bool plain;
  };
  const Case cases[] = {{'\\', false}, {'\x01', false}, {'\x1f', false}, {'\n', false},
                        {' ', true},    {'\x7f', true},  {'\xff', true},  {'\x80', true}};
  for (const Case& c : cases) {
    for (size_t at = 0; at < 40; at++) {
      std::string value(40, 'x');
      value[at] = c.byte;
      const std::string text = "[\"" + value + "\",\"" + value.substr(at) + "\"]";
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte)) << " at "
                                      << at);
      JsonView view;
      ASSERT_EQ(view.Read(text), c.plain);
      if (!c.plain) continue;
      EXPECT_EQ(view.Root()[0].asString(), value);
      EXPECT_EQ(view.Root()[1].asString(), value.substr(at));
    }
  }
}

TEST(JsonViewTest, EachReadStartsAnew) {
  JsonView view;
  ASSERT_TRUE(view.Read(R"({"a":"first","b":[1,2]})"));
  EXPECT_FALSE(view.Read(R"({"a":"second",})"));
  ASSERT_TRUE(view.Read(R"({"b":"third"})"));
  EXPECT_FALSE(view.Root().isMember("a"));
  EXPECT_EQ(view.Root()["b"].asString(), "third");
  EXPECT_EQ(view.Root().size(), 1u);
}

}  // namespace
