// ProcessIdentity: the ids of the agent process that the privilege checks
// read. Root privileges belong to the agent process itself (its effective
// user or group id is 0); the caller of a request plays no part. The ids are
// read through functions so that tests hand in fakes.
//
// Threading: the real functions are reentrant; a copy may be used from any
// thread as long as its functions are.
#pragma once

#include <sys/types.h>

#include <functional>

struct ProcessIdentity {
  std::function<uid_t()> effective_uid;
  std::function<gid_t()> effective_gid;
  std::function<uid_t()> real_uid;

  // geteuid, getegid and getuid of this process.
  static ProcessIdentity Real();
};
