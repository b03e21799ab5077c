// Helpers of the configuration tests: argument vectors from texts.
#pragma once

#include <string>
#include <vector>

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
