// ILinkWorkLoop: what the receiver of S3 event notifications sees of the
// link loop thread. Its work threads read the loop's copy of the link map,
// borrow the loop's link operations object and hand over the subscribe
// counters they gathered; the loop pushes the counters to the management
// server on its next pass.
//
// Threading: every operation may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "net/messages/records/BucketLink.h"

namespace s3link {

class BucketLinkOps;

class ILinkWorkLoop {
 public:
  // Replaces `out` with a copy of the link map, keyed by link id.
  virtual void link_map(std::map<uint32_t, BucketLink>& out) = 0;
  virtual std::shared_ptr<BucketLinkOps> link_ops() = 0;
  // Adds both counters of `progress` to what is pending for `link_id`.
  virtual void UpdateSubscribeStat(uint32_t link_id, const SubscribeProgress& progress) = 0;

 protected:
  ~ILinkWorkLoop() = default;
};

}  // namespace s3link
