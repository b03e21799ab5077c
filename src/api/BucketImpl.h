// BucketImpl: the Bucket service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/bucket.grpc.pb.h"

class BucketImpl : public PaskAgent::Bucket::Service {};
