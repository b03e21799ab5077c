#include "net/messages/recycle/Recycle.h"

#include <fmt/format.h>

#include <algorithm>

namespace recycle {

std::string Recycle::ToStr() const {
  return fmt::format("(codever={} path={} active={} expire_time={} inode_used={} space_used={} threads={})", codever,
                     path, active ? "true" : "false", expire_time, inode_used, space_used, threads);
}

bool RecycleCompare::operator()(std::string_view a, std::string_view b) const {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return false;
    if (b[i] == '/') return true;
    return static_cast<int8_t>(a[i]) < static_cast<int8_t>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace recycle
