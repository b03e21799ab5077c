// ListOsdsImpl: the ListOsds service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/listosds.grpc.pb.h"

class ListOsdsImpl : public PaskAgent::ListOsds::Service {};
