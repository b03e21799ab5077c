#include "net/messages/recycle/Recycle.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace recycle {
namespace {

// The order of two differing bytes: '/' after every other byte, the rest
// as signed 8-bit values.
bool ByteLess(char x, char y) {
  if (x == '/') return false;
  if (y == '/') return true;
  return static_cast<int8_t>(x) < static_cast<int8_t>(y);
}

}  // namespace

std::string Recycle::ToStr() const {
  return fmt::format("(codever={} path={} active={} expire_time={} inode_used={} space_used={} threads={})", codever,
                     path, active ? "true" : "false", expire_time, inode_used, space_used, threads);
}

bool RecycleCompare::operator()(std::string_view a, std::string_view b) const {
  const size_t common = std::min(a.size(), b.size());
  const char* pa = a.data();
  const char* pb = b.data();
  // Keys of one bin share long prefixes (the bin's path, the time marker),
  // so most of a comparison is finding the first differing byte: eight
  // bytes at a time, then byte by byte for the tail.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= common; i += sizeof(uint64_t)) {
    uint64_t wa;
    uint64_t wb;
    std::memcpy(&wa, pa + i, sizeof wa);
    std::memcpy(&wb, pb + i, sizeof wb);
    if (wa == wb) continue;
    const uint64_t diff = wa ^ wb;
    if constexpr (std::endian::native == std::endian::little) {
      i += static_cast<size_t>(std::countr_zero(diff)) / 8;
    } else {
      i += static_cast<size_t>(std::countl_zero(diff)) / 8;
    }
    return ByteLess(pa[i], pb[i]);
  }
  for (; i < common; ++i) {
    if (pa[i] != pb[i]) return ByteLess(pa[i], pb[i]);
  }
  return a.size() < b.size();
}

}  // namespace recycle
