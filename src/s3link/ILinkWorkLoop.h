// ILinkWorkLoop: what the receiver of S3 event notifications sees of the
// link loop thread. Its work threads read the loop's copy of the link map
// (a copy, or the loop's current snapshot itself, which is never changed
// once made: each pass makes a new one, with its match index, so an event
// costs neither a copy of every link nor a look at every link),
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
#include "s3link/LinkSnapshot.h"

namespace s3link {

class BucketLinkOps;

class ILinkWorkLoop {
 public:
  // Replaces `out` with a copy of the link map, keyed by link id.
  virtual void link_map(LinkMap& out) = 0;
  // The current link map, never null; it stays as it is while held.
  virtual std::shared_ptr<const LinkMap> link_map_view() = 0;
  // The current snapshot (the same map with its match index), never null;
  // it stays as it is while held.
  virtual std::shared_ptr<const LinkSnapshot> link_snapshot() = 0;
  virtual std::shared_ptr<BucketLinkOps> link_ops() = 0;
  // Adds both counters of `progress` to what is pending for `link_id`.
  virtual void UpdateSubscribeStat(uint32_t link_id, const SubscribeProgress& progress) = 0;

 protected:
  ~ILinkWorkLoop() = default;
};

}  // namespace s3link
