// LinkWorkCluster: the stand-in cluster the bucket-link request works run
// against in process: a master that serves the S3 configurations and the
// link table, and a way to run one work to its count.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/threading/SynchronizedCounter.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"

namespace linktest {

class LinkWorkCluster {
 public:
  // Runs `work` (a LinkWork built with `env`) to its count.
  template <typename WorkT>
  static void Run(WorkT& work, SynchronizedCounter& counter) {
    work.Process(nullptr, 0, nullptr, 0);
    counter.WaitForCount(1);
  }

  sim::SimLinkTable& table() { return ns.state.links(); }
  // The link requests the master received.
  size_t LinkRequests() const { return ns.cluster.Requests(s3link::BucketLinkOpMsg::kType).size(); }
  // Every request the cluster received, channel set-up frames left out.
  size_t AnyRequests() const {
    size_t count = 0;
    for (const auto& req : ns.cluster.Requests()) {
      count += std::find(std::begin(sim::kSimOneWayTypes), std::end(sim::kSimOneWayTypes), req->msg_type) ==
               std::end(sim::kSimOneWayTypes);
    }
    return count;
  }

  nstest::NamespaceCluster ns;
  WorkEnv env = ns.Env();
};

inline s3link::BucketLink Link(uint32_t id, uint8_t state = s3link::BucketLinkState::kNew) {
  s3link::BucketLink link;
  link.link_id = id;
  link.root_dir = "/l" + std::to_string(id);
  link.state = state;
  link.import_cfg.bucket_id = 100 + id;
  link.export_cfg.bucket_id = 200 + id;
  return link;
}

}  // namespace linktest
