// GetQuotaSlaImpl: the GetQuotaSla service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/getquotasla.grpc.pb.h"

class GetQuotaSlaImpl : public PaskAgent::GetQuotaSla::Service {};
