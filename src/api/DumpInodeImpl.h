// DumpInodeImpl: the DumpInode service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/dumpinode.grpc.pb.h"

class DumpInodeImpl : public PaskAgent::DumpInode::Service {};
