// RmDirImpl: the RmDir service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/rmdir.grpc.pb.h"

class RmDirImpl : public PaskAgent::RmDir::Service {};
