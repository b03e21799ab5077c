// OssOverviewImpl: the OssOverview service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/ossoverview.grpc.pb.h"

class OssOverviewImpl : public PaskAgent::OssOverview::Service {};
