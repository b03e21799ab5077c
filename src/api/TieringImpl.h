// TieringImpl: the Tiering service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/tiering.grpc.pb.h"

class TieringImpl : public PaskAgent::Tiering::Service {};
