// MdsOverviewImpl: the MdsOverview service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/mdsoverview.grpc.pb.h"

class MdsOverviewImpl : public PaskAgent::MdsOverview::Service {};
