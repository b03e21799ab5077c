// Feeds arbitrary bytes to the receiver's plain-form JSON view (JsonView) as
// a notification body. Beyond the sanitizers' checks it aborts when the view
// reads a text that jsoncpp's reader of the default settings refuses, or
// when any call of the view's interface on a value it read answers other
// than the same call on jsoncpp's value of that text (throwing included):
// the receiver trusts the view to judge a body exactly as jsoncpp would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/json.h>

#include "s3link/receiver/JsonView.h"
#include "s3link/receiver/JsonViewDifference.h"

namespace {

using s3link::JsonView;

void Require(bool condition) {
  if (!condition) std::abort();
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
  if (const std::string difference = jsonviewtest::FirstDifference(root, view.Root()); !difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
