// LogAuditImpl: the LogAudit service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/logaudit.grpc.pb.h"

class LogAuditImpl : public PaskAgent::LogAudit::Service {};
