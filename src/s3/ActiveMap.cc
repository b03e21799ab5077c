#include "s3/ActiveMap.h"

std::vector<bool> ActiveMap::Adopt(const std::string& hosts, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hosts_ != hosts || flags_.size() != count) {
    hosts_ = hosts;
    flags_.assign(count, true);
  }
  return flags_;
}

void ActiveMap::Set(const std::string& hosts, uint32_t index, bool up) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hosts_ == hosts && index < flags_.size()) flags_[index] = up;
}

std::vector<bool> ActiveMap::Flags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}

std::string ActiveMap::Hosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hosts_;
}
