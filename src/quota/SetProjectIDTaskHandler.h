// SetProjectIDTaskHandler: a setter thread ("projectquotastat" + index) of
// a quota task's walk. Its body is SetProjectIDHandler's, unchanged; it is
// bound to a task worker, whose two project ids it copies when made and
// whose ignore_existing it follows. It counts no progress: the task's
// counters belong to the worker and its report thread.
//
// Ownership and threading: as SetProjectIDHandler.
#pragma once

#include "quota/SetProjectIDHandler.h"

namespace task {
class AddProjectQuotaTaskWorker;
class DeleteProjectQuotaTaskWorker;
}  // namespace task

class SetProjectIDTaskHandler : public SetProjectIDHandler {
 public:
  SetProjectIDTaskHandler(task::AddProjectQuotaTaskWorker* worker, unsigned long index);
  SetProjectIDTaskHandler(task::DeleteProjectQuotaTaskWorker* worker, unsigned long index);
};
