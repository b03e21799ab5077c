// NodeListImpl: the NodeList service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/nodelist.grpc.pb.h"

class NodeListImpl : public PaskAgent::NodeList::Service {};
