/*
 * Ties endpoint flags to the host list they describe: Adopt replaces both together when list or
 * count differs, and Set ignores another list or an index past the end.
 */
#include "s3/ActiveMap.h"

std::vector<bool> ActiveMap::Adopt(const std::string& hosts, size_t count) {
  ScopedLock lock(mutex_);
  if (hosts_ != hosts || flags_.size() != count) {
    hosts_ = hosts;
    flags_.assign(count, true);
  }
  return flags_;
}

void ActiveMap::Set(const std::string& hosts, uint32_t index, bool up) {
  ScopedLock lock(mutex_);
  if (hosts_ == hosts && index < flags_.size()) flags_[index] = up;
}

std::vector<bool> ActiveMap::Flags() const {
  ScopedLock lock(mutex_);
  return flags_;
}

std::string ActiveMap::Hosts() const {
  ScopedLock lock(mutex_);
  return hosts_;
}
