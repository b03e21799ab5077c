// recycle::FilesLister: the lister thread ("recycle_list") of a prefix
// pipeline. It pages the recycled entries under the run's prefix out of
// every metadata node -- every metadata mirror group when the root is
// mirrored -- 100 at a time, and hands each entry to the pipeline's queue.
// A failed page ends that target only (its error becomes last_err); an
// abort ends the listing before the next page.
//
// Registers itself as the queue's one producer when built and deregisters
// when it ends, so the workers learn that no more entries come.
//
// Ownership: ops, bin, queue and task belong to the pipeline's control and
// outlive the thread.
//
// Threading: runs on its own thread; counts through ops' progress lock.
#pragma once

#include <cstdint>
#include <vector>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"
#include "net/messages/recycle/Recycle.h"
#include "net/messages/recycle/RecycleTask.h"

namespace recycle {

class RecycleOps;

using RecycleQueue = ManyWriteManyReadQueue<RecycleKv>;

class FilesLister : public Thread {
 public:
  FilesLister(RecycleOps* ops, Recycle* recycle, RecycleQueue* queue, RecycleTask* task);

  // The ids to list, in order: the metadata mirror groups (by group, as
  // their mapper gives them) when the root is mirrored, else the metadata
  // nodes in the order of their store.
  struct Targets {
    bool by_group = false;
    std::vector<uint16_t> ids;
  };
  static Targets ChooseTargets(const RecycleOps& ops);

 protected:
  void Run() override;

 private:
  // Lists one target to its end, an abort or a failure.
  void ListTarget(uint16_t id, bool by_group);

  RecycleOps* const ops_;
  Recycle* const recycle_;
  RecycleQueue* const queue_;
  RecycleTask* const task_;
};

}  // namespace recycle
