// ActiveMap: the up/down state of one bucket's endpoints, one flag per
// position of the host list it was sized for (set = up). The S3 client pool
// keeps one per bucket id for the life of the process and hands it to every
// client it makes for that bucket, so a new client of an unchanged host list
// starts with the endpoints' last known states.
//
// Threading: every method takes the map's own mutex. It is a leaf lock: a
// client takes it inside its own lock, nothing is locked while it is held.
// Two clients of one bucket (an old and a new configuration) may change the
// flags at the same time; each change is a single step under this mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"

class ActiveMap {
 public:
  // The flags a client of `hosts` with `count` endpoints starts with: the
  // stored ones when the map was sized for the same host list, otherwise
  // the map now belongs to `hosts` with every endpoint up.
  std::vector<bool> Adopt(const std::string& hosts, size_t count);

  // Sets or clears the flag of position `index`, only while the map belongs
  // to `hosts`: a client of an older host list must not change the flags of
  // the endpoints that replaced its own.
  void Set(const std::string& hosts, uint32_t index, bool up);

  std::vector<bool> Flags() const;
  std::string Hosts() const;

 private:
  mutable Mutex mutex_;
  std::string hosts_ GUARDED_BY(mutex_);
  std::vector<bool> flags_ GUARDED_BY(mutex_);
};
