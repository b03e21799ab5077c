// ClientStatsImpl: the ClientStats service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/clientstats.grpc.pb.h"

class ClientStatsImpl : public PaskAgent::ClientStats::Service {};
