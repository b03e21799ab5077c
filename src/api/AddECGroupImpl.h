// AddECGroupImpl: the AddECGroup service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/addecgroup.grpc.pb.h"

class AddECGroupImpl : public PaskAgent::AddECGroup::Service {};
