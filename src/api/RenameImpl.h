// RenameImpl: the Rename service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/rename.grpc.pb.h"

class RenameImpl : public PaskAgent::Rename::Service {};
