// BucketLinkImpl: the BucketLink service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/bucketlink.grpc.pb.h"

class BucketLinkImpl : public PaskAgent::BucketLink::Service {};
