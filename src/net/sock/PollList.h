// PollList: maps a descriptor to the Pollable object behind it, ascending by
// descriptor. It does not own the objects.
//
// Threading: no lock; used by the one thread that owns it.
#pragma once

#include <map>

#include "net/sock/Socket.h"

class PollList {
 public:
  // Adds the object under its descriptor; an entry already there for that
  // descriptor stays.
  void add(Pollable* pollable) { entries_.emplace(pollable->GetFD(), pollable); }
  void remove(Pollable* pollable) { RmByFd(pollable->GetFD()); }
  void RmByFd(int fd) { entries_.erase(fd); }

  // The object of `fd`, or null.
  Pollable* Get(int fd) const {
    auto it = entries_.find(fd);
    return it == entries_.end() ? nullptr : it->second;
  }
  const std::map<int, Pollable*>& Entries() const { return entries_; }

 private:
  std::map<int, Pollable*> entries_;
};
