// s3link::LinkSnapshot: the link map of one pass of the link loop (or of
// one listing at the management server) and, beside it, the links grouped
// by what an S3 event is matched on, so that an event looks at the links of
// its own source and key prefix only, however many links the cluster has.
//
// Every link of the map sits in exactly one list: a link whose state takes
// no events (TakesEvents) in the not-ready list, any other in the group of
// its subscription's server type, its import bucket and its subscription
// prefix. Each list holds the map's entries in id order; the groups are
// ordered by server type, then bucket id, then prefix.
//
// Ownership: the snapshot owns its map; the lists point into it, so a
// snapshot is neither copied nor moved (hold it by shared_ptr).
//
// Threading: never changed once made; any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "net/messages/records/BucketLink.h"

namespace s3link {

using LinkMap = std::map<uint32_t, BucketLink>;

class LinkSnapshot {
 public:
  // One link of the map: its key (the link id) and its record.
  using Entry = LinkMap::value_type;

  // The links one kind of event may reach: those of `server_type`, whose
  // import bucket is `bucket_id` and whose subscription prefix is `prefix`.
  struct Group {
    uint8_t server_type = 0;
    uint32_t bucket_id = 0;
    std::string prefix;
    std::vector<const Entry*> links;
  };

  explicit LinkSnapshot(LinkMap links = {});
  LinkSnapshot(const LinkSnapshot&) = delete;
  LinkSnapshot& operator=(const LinkSnapshot&) = delete;

  // Whether a link in `state` can take an S3 event at all: not Invalid,
  // Deleting or Deleted.
  static bool TakesEvents(uint8_t state);

  const LinkMap& links() const { return links_; }
  // The links that take no events, in id order.
  const std::vector<const Entry*>& not_ready() const { return not_ready_; }
  // The groups of links subscribed to events of `server_type`; empty for a
  // type no link has.
  std::span<const Group> GroupsOf(uint32_t server_type) const;

 private:
  const LinkMap links_;
  std::vector<Group> groups_;
  std::vector<const Entry*> not_ready_;
};

}  // namespace s3link
