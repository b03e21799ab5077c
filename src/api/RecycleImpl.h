// RecycleImpl: the Recycle service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/recycle.grpc.pb.h"

class RecycleImpl : public PaskAgent::Recycle::Service {};
