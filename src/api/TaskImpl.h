// TaskImpl: the Task service of the management API. Its methods are
// not served yet: the generated base answers each call with UNIMPLEMENTED.
//
// Threading: no state; shared by every call.
#pragma once

#include "proto/task.grpc.pb.h"

class TaskImpl : public PaskAgent::Task::Service {};
