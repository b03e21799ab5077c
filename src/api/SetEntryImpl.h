// SetEntryImpl: the SetEntry service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/setentry.grpc.pb.h"

class SetEntryImpl : public PaskAgent::SetEntry::Service {};
