// MkDirImpl: the MkDir service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/mkdir.grpc.pb.h"

class MkDirImpl : public PaskAgent::MkDir::Service {};
