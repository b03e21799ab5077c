// MkfsImpl: the Mkfs service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/mkfs.grpc.pb.h"

class MkfsImpl : public PaskAgent::Mkfs::Service {};
