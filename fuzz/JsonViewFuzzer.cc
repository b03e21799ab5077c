// Feeds arbitrary bytes to the receiver's plain-form JSON view (JsonView) as
// a notification body. Beyond the sanitizers' checks it aborts when the view
// reads a text that jsoncpp's reader of the default settings refuses, or
// when any call of the view's interface on a value it read answers other
// than the same call on jsoncpp's value of that text (throwing included):
// the receiver trusts the view to judge a body exactly as jsoncpp would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <json/json.h>

#include "s3link/JsonView.h"

namespace {

using s3link::JsonView;

void Require(bool condition) {
  if (!condition) std::abort();
}

// What one call answers: its text, or that it threw.
template <typename Call>
std::string Outcome(Call call) {
  try {
    return "=" + call();
  } catch (const JsonView::Irregular&) {
    return "threw";
  } catch (const std::exception&) {
    return "threw";
  }
}

template <typename V>
std::string Text(const V& value) {
  return Outcome([&] { return value.asString(); });
}

std::string Flag(bool b) { return b ? "true" : "false"; }

// Both answer `key` alike, as a member test and as a lookup.
void RequireKeyAlike(const Json::Value& json, const JsonView::Value& view, const char* key) {
  Require(Outcome([&] { return Flag(view.isMember(key)); }) == Outcome([&] { return Flag(json.isMember(key)); }));
  Require(Outcome([&] { return Text(view[key]); }) == Outcome([&] { return Text(json[key]); }));
}

// Every call alike on this value, then on its members and elements. The
// view reads at most JsonView::kMaxDepth levels, which bounds the descent.
void RequireAlike(const Json::Value& json, const JsonView::Value& view) {
  Require(Text(view) == Text(json));
  Require(view.isArray() == json.isArray());
  Require(view.size() == json.size());
  for (const char* key : {"Records", "s3", "key", ""}) RequireKeyAlike(json, view, key);
  for (int index : {0, 1, -1}) Require(Outcome([&] { return Text(view[index]); }) == Outcome([&] { return Text(json[index]); }));
  if (json.isObject()) {
    for (const std::string& name : json.getMemberNames()) {
      RequireKeyAlike(json, view, name.c_str());
      RequireAlike(json[name], view[name.c_str()]);
    }
  }
  if (json.isArray()) {
    for (Json::ArrayIndex i = 0; i < json.size(); i++) RequireAlike(json[i], view[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  JsonView view;
  if (!view.Read(text)) return 0;
  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value root;
  std::string error;
  Require(reader->parse(text.data(), text.data() + text.size(), &root, &error));
  RequireAlike(root, view.Root());
  return 0;
}
