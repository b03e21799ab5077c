// CidrPriorityImpl: the CidrPriority service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/cidrpriority.grpc.pb.h"

class CidrPriorityImpl : public PaskAgent::CidrPriority::Service {};
