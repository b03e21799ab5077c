// AddGroupImpl: the AddGroup service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/addgroup.grpc.pb.h"

class AddGroupImpl : public PaskAgent::AddGroup::Service {};
