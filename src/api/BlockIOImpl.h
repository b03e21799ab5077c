// BlockIOImpl: the BlockIO service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/blockio.grpc.pb.h"

class BlockIOImpl : public PaskAgent::BlockIO::Service {};
