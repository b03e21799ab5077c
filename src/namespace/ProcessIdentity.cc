/*
 * Binds the three id functions to the system calls, read afresh on every call.
 */
#include "namespace/ProcessIdentity.h"

#include <unistd.h>

ProcessIdentity ProcessIdentity::Real() {
  ProcessIdentity identity;
  identity.effective_uid = [] { return geteuid(); };
  identity.effective_gid = [] { return getegid(); };
  identity.real_uid = [] { return getuid(); };
  return identity;
}
