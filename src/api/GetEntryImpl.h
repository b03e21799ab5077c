// GetEntryImpl: the GetEntry service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/getentry.grpc.pb.h"

class GetEntryImpl : public PaskAgent::GetEntry::Service {};
