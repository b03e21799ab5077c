// SetAttrImpl: the SetAttr service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/setattr.grpc.pb.h"

class SetAttrImpl : public PaskAgent::SetAttr::Service {};
