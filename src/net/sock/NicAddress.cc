/*
 * Builds, copies and prints NIC records and keeps their record of unreachable peers. Copying
 * carries the address data but not the peers, which belong to one record; the map is touched only
 * under that record's mutex.
 */
#include "net/sock/NicAddress.h"

#include <cstring>

#include <fmt/format.h>

namespace {

timespec WallClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

NicAddress::NicAddress() : state_time(WallClockNow()) {}

// Written out by hand because atomics and the mutex cannot be copied; a field added to the struct
// must be added here and in operator=.
NicAddress::NicAddress(const NicAddress& other)
    : mark(other.mark),
      ip(other.ip),
      metric(other.metric),
      scope(other.scope),
      type(other.type),
      state(other.state.load()),
      protocol(other.protocol.load()),
      state_time(other.state_time),
      prefix_len(other.prefix_len) {
  std::memcpy(name, other.name, sizeof(name));
}

NicAddress& NicAddress::operator=(const NicAddress& other) {
  // Without this check a self-assignment would empty the record's own map below.
  if (this == &other) return *this;
  mark = other.mark;
  ip = other.ip;
  metric = other.metric;
  scope = other.scope;
  type = other.type;
  state.store(other.state.load());
  protocol.store(other.protocol.load());
  std::memcpy(name, other.name, sizeof(name));
  state_time = other.state_time;
  prefix_len = other.prefix_len;
  ScopedLock guard(mutex);
  unreachable.clear();
  return *this;
}

void NicAddress::SetName(const std::string& text) {
  // Clearing all 16 bytes first guarantees the NUL and leaves no remains of a longer old name,
  // which the wire encoder would send.
  std::memset(name, 0, sizeof(name));
  std::memcpy(name, text.data(), std::min(text.size(), sizeof(name) - 1));
}

std::string NicAddress::TypeToStr() const {
  switch (type) {
    case NICADDRTYPE_STANDARD:
      return "tcp";
    case NICADDRTYPE_RDMA:
      return "rdma";
    case NICADDRTYPE_NAMED:
      return "named";
  }
  return "unknown";
}

std::string NicAddress::ToStr() const {
  return fmt::format("(ip={} type={} state={} scope={} mark={} metric={})", ip.ToStr(), TypeToStr(),
                     state.load() == 0 ? "up" : "down", scope, mark, metric);
}

bool NicAddress::IsUnreachable(const NicAddress* nic) const {
  ScopedLock guard(mutex);
  // Compares pointers only, so an equal record at another address does not match.
  return unreachable.count(nic) != 0;
}

void NicAddress::AddUnreachable(const NicAddress* nic) {
  AddUnreachable(nic, WallClockNow());
}

void NicAddress::AddUnreachable(const NicAddress* nic, const timespec& at) {
  ScopedLock guard(mutex);
  unreachable.emplace(nic, at);
}
