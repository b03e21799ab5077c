// GetQosSlaImpl: the GetQosSla service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/getqossla.grpc.pb.h"

class GetQosSlaImpl : public PaskAgent::GetQosSla::Service {};
