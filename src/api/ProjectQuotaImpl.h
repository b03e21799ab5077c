// ProjectQuotaImpl: the ProjectQuota service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/projectquota.grpc.pb.h"

class ProjectQuotaImpl : public PaskAgent::ProjectQuota::Service {};
