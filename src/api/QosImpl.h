// QosImpl: the Qos service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/qos.grpc.pb.h"

class QosImpl : public PaskAgent::Qos::Service {};
