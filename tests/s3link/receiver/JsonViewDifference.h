// JsonViewDifference: where the plain-form view of a JSON text (JsonView)
// and jsoncpp's value of the same text first answer a call of the view's
// interface differently (throwing included), for the view's test and its
// differential fuzzer.
//
// Threading: plain functions over values the caller holds.
#pragma once

#include <exception>
#include <string>

#include <json/json.h>

#include "s3link/receiver/JsonView.h"

namespace jsonviewtest {

// What one call answers: its text, or that it threw.
template <typename Call>
std::string Outcome(Call call) {
  try {
    return "=" + call();
  } catch (const s3link::JsonView::Irregular&) {
    return "threw";
  } catch (const std::exception&) {
    return "threw";
  }
}

// Empty when every call answers alike on `json` and `view` and on their
// members and elements; else the first call that differs, found at `at`,
// with both answers. The view reads at most JsonView::kMaxDepth levels,
// which bounds the descent.
inline std::string FirstDifference(const Json::Value& json, const s3link::JsonView::Value& view,
                                   const std::string& at = "root") {
  const auto text = [](const auto& value) { return Outcome([&] { return value.asString(); }); };
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  const auto differ = [&at](const std::string& call, const std::string& in_view, const std::string& in_json) {
    return at + " " + call + ": view " + in_view + ", jsoncpp " + in_json;
  };
  if (text(view) != text(json)) return differ("asString", text(view), text(json));
  if (view.isArray() != json.isArray()) return differ("isArray", flag(view.isArray()), flag(json.isArray()));
  if (view.size() != json.size())
    return differ("size", std::to_string(view.size()), std::to_string(json.size()));
  // A few fixed keys and indices, then every member's own name.
  auto key_alike = [&](const char* key) -> std::string {
    const std::string member_v = Outcome([&] { return flag(view.isMember(key)); });
    const std::string member_j = Outcome([&] { return flag(json.isMember(key)); });
    if (member_v != member_j) return differ(std::string("isMember(\"") + key + "\")", member_v, member_j);
    const std::string at_v = Outcome([&] { return text(view[key]); });
    const std::string at_j = Outcome([&] { return text(json[key]); });
    if (at_v != at_j) return differ(std::string("[\"") + key + "\"]", at_v, at_j);
    return "";
  };
  for (const char* key : {"a", "b", "Records", "s3", "key", ""})
    if (std::string d = key_alike(key); !d.empty()) return d;
  for (int index : {0, 1, 5, -1}) {
    const std::string at_v = Outcome([&] { return text(view[index]); });
    const std::string at_j = Outcome([&] { return text(json[index]); });
    if (at_v != at_j) return differ("[" + std::to_string(index) + "]", at_v, at_j);
  }
  if (json.isObject()) {
    for (const std::string& name : json.getMemberNames()) {
      if (std::string d = key_alike(name.c_str()); !d.empty()) return d;
      if (std::string d = FirstDifference(json[name], view[name.c_str()], at + "." + name); !d.empty()) return d;
    }
  }
  if (json.isArray()) {
    for (Json::ArrayIndex i = 0; i < json.size(); i++)
      if (std::string d = FirstDifference(json[i], view[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
  }
  return "";
}

}  // namespace jsonviewtest
