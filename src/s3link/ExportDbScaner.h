// s3link::exporting::DbScaner ("linkkv_scan"): pages through the purge
// records of the current run at one metadata mirror group and queues each
// record's path for the deleters. A failed page is asked again while the
// run keeps running.
//
// Ownership: Control::Purge owns the scanners and the delete queue; the
// operations object and the link outlive them. A scanner is one of the
// queue's producers from its construction until its listing ends.
#pragma once

#include <cstdint>
#include <string>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace exporting {

class DbScaner : public Thread {
 public:
  static constexpr uint32_t kPageSize = 1000;

  // Registers itself as a producer of `queue`.
  DbScaner(BucketLinkOps* ops, BucketLink* link, ManyWriteManyReadQueue<std::string>* queue, uint32_t group_id);

 protected:
  void Run() override;

 private:
  BucketLinkOps* const ops_;
  BucketLink* const link_;
  ManyWriteManyReadQueue<std::string>* const queue_;
  const uint32_t group_id_;
};

}  // namespace exporting
}  // namespace s3link
