// ListDirImpl: the ListDir service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/listdir.grpc.pb.h"

class ListDirImpl : public PaskAgent::ListDir::Service {};
