// IsOnClientMount: whether a host path lies on a client mount of the file
// system, as the client itself answers it: the path is confined and opened
// as IoctlTk does and the client's entry-information request must succeed
// on it. A path on no listed mount, one that cannot be opened and one whose
// file system does not answer the request are all "not on a mount".
//
// The audit log refuses directories on a client mount through this test,
// which whoever opens it hands in (Logger::UpdateLogAuditVec).
//
// Threading: as IoctlTk; any thread with a port usable from it.
#pragma once

#include <string>

#include "namespace/ClientMountPort.h"

bool IsOnClientMount(const std::string& path, const ClientMountEnv& env = ClientMountEnv());
