// Helpers of the configuration tests: argument vectors from texts, the text
// of a configuration error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/toolkit/NamedException.h"

// An argument vector that owns its texts; argv[0] is the program name.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : texts_(std::move(args)) {
    texts_.insert(texts_.begin(), "lorm-agent");
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The text of the InvalidConfigException that `action` throws; "" when none.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InvalidConfigException& e) {
    return e.what();
  }
  return "";
}
