// ImportCluster: the stand-in cluster a bucket-link job runs against in
// process: one metadata server owning the link's root, one storage server
// holding the stripe targets (described online and clean; the stand-in
// publishes each as an EC group of its own), the link table, and the chunk
// store that fetches chunk bytes from the bucket. The agent's side is a
// BucketLinkOps over all of it, with the recording clock (pauses return at
// once); its OSD mapping, EC groups and OSD states are downloaded from the
// stand-in, as the agent's refresh would.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster-sim/SimChunkStore.h"
#include <list>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "namespace/NamespaceCluster.h"
#include "nodes/Node.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "nodes/sync/NodesTk.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkOps.h"

namespace importtest {

inline constexpr uint32_t kLinkId = 1;
inline constexpr uint32_t kBucketId = 101;
inline constexpr uint32_t kAgentId = 7;
inline constexpr uint64_t kMiB = 1 << 20;
inline constexpr const char* kRoot = "/l1";
inline constexpr uint32_t kOssId = 10;

// Bytes that differ at every offset and between seeds, so a chunk stored at
// the wrong place or under the wrong file shows.
inline std::string LinkTestBytes(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x);
  }
  return data;
}

// Runs `job` (a whole link job) on a thread of its own and answers its
// result. A job still running after `limit` cannot be joined, and neither
// can its cluster be destroyed under it: the test binary then ends at once
// with a failure.
inline LormErr JobEndsWithin(std::function<LormErr()> job, std::chrono::milliseconds limit) {
  std::future<LormErr> ended = std::async(std::launch::async, std::move(job));
  if (ended.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: the link job did not end within %lld ms\n", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return ended.get();
}

class ImportCluster {
 public:
  explicit ImportCluster(std::vector<uint16_t> targets = {1, 2, 3}, uint32_t chunk = 5 * kMiB,
                         uint64_t project_id = 0)
      : targets_(targets) {
    ns.AddMds(1);
    ns.AddOss(kOssId, targets);
    ns.Dir(kRoot, 1);
    sim::SimEntryDesc& root = ns.desc.entries.back();
    root.pattern.chunk_size = chunk;
    root.pattern.default_nr_osds = static_cast<uint32_t>(targets.size());
    root.pattern.osds = targets;
    root.project_id = project_id;
    for (uint16_t osd : targets) ns.desc.osds.push_back({osd, kOssId, 0, 0});
    chunks.Install(ns.cluster);
  }

  // The bucket `name` of `endpoint`, known to the agent and the stand-in.
  S3BucketCfg Bucket(const std::string& endpoint, const std::string& name, const std::string& access,
                     const std::string& secret) {
    S3BucketCfg cfg;
    cfg.bucket_id = kBucketId;
    cfg.host = endpoint;
    cfg.bucket_name = name;
    cfg.protocol = S3BucketCfg::kHttp;
    cfg.uri = S3BucketCfg::kPathStyle;
    cfg.access = access;
    cfg.secret = secret;
    cfg.type = static_cast<uint8_t>(S3LibraryType::kAws);
    (void)s3_store.AddS3BucketCfg(kBucketId, cfg);
    ns.desc.buckets.push_back(cfg);
    return cfg;
  }

  // The link as the stand-in holds it before a job: state New, bound to
  // this agent, importing from the bucket into the root.
  s3link::BucketLink Link(uint8_t scope = 1, uint8_t load_type = 2) const {
    s3link::BucketLink link;
    link.link_id = kLinkId;
    link.root_dir = kRoot;
    link.state = s3link::BucketLinkState::kNew;
    link.flag = true;
    link.working_agent = kAgentId;
    link.import_cfg.bucket_id = kBucketId;
    link.import_cfg.scope = scope;
    link.import_cfg.load_type = load_type;
    link.import_cfg.threads = 3;
    return link;
  }

  // Publishes the description (with `link` in the link table), downloads
  // the agent's maps from it and builds the operations object.
  void Apply(const s3link::BucketLink& link) {
    ns.desc.links = {link};
    ns.Apply();
    Refresh();
    ClusterMap map = ns.Env().Map();
    map.storage_ec = &ec;
    map.osd_states = &states;
    ops = std::make_unique<s3link::BucketLinkOps>(
        map, [this](uint64_t project) { return project != 0 && project == over_inode_quota.load(); }, ns.clock,
        &s3_store, &pool, &local, job_queue_capacity);
    ops->SetAppHooks([this] { return stopping.load(); });
  }

  // Downloads the OSD mapping, EC groups and OSD states of the published
  // description into the agent's maps.
  void Refresh() {
    synctk::InitCommon({&ns.osd_mapper, &standby, &ec, &pools}, [this] { return ns.masters.master; });
    std::list<uint16_t> ids;
    std::list<uint8_t> reach;
    std::list<uint8_t> consistency;
    if (ns.masters.master &&
        NodesTk::FetchOsdStates(*ns.masters.master, NODETYPE_Storage, &ids, &reach, &consistency, false)) {
      states.SyncStatesFromLists({ids.begin(), ids.end()}, {reach.begin(), reach.end()},
                                 {consistency.begin(), consistency.end()}, false);
    }
  }

  // A file `name` of the link in the directory at `dir`, made after Apply
  // with `data` seeded at the storage servers in chunks of `chunk` bytes;
  // the entry id, empty when the directory or the file could not be made.
  std::string LinkFile(const std::string& dir, const std::string& name, const std::string& data, uint64_t chunk,
                       const std::string& etag = "ETAG_INVALID", const std::string& key = "") {
    std::optional<EntryInfo> parent = ns.names.Entry(dir);
    if (!parent) return "";
    sim::SimNamespace::FileIdentity identity;
    identity.key = key;
    identity.bucket_link_id = kLinkId;
    identity.size = static_cast<int64_t>(data.size());
    identity.etag = etag;
    EntryInfo made;
    if (ns.names.MakeFile(1, parent->entry_id, name, identity, made) != LormErr_OK) return "";
    chunks.SeedChunks(made.entry_id, data, chunk);
    return made.entry_id;
  }

  // The stub file of `key` below the root, if made.
  std::optional<EntryInfo> Stub(const std::string& key) { return ns.names.Entry(std::string(kRoot) + "/" + key); }

  // The requests of one type the stand-in received.
  std::vector<sim::SimRequestPtr> Requests(uint16_t type) const { return ns.cluster.Requests(type); }

  const std::vector<uint16_t>& targets() const { return targets_; }

  nstest::NamespaceCluster ns;
  MirrorMapper osd_mirror;
  StandbyMapper standby{&ns.osd_mapper};
  ECMapper ec{&ns.osd_mapper, nullptr};
  PoolStore pools{&osd_mirror, &ec, &standby, &ns.osd_mapper, true};
  OsdStateStore states{NODETYPE_Storage};
  S3Store s3_store;
  AwsS3ClientPool pool{AwsS3ClientPool::Settings{}};
  LocalNode local{"agent", kAgentId, 0};
  sim::SimChunkStore chunks{ns.names, ns.state.tiering()};
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> over_inode_quota{0};
  // The hand-over queues of the jobs the ops run (set before Apply).
  unsigned job_queue_capacity = s3link::BucketLinkOps::kJobQueueCapacity;
  std::unique_ptr<s3link::BucketLinkOps> ops;

 private:
  std::vector<uint16_t> targets_;
};

}  // namespace importtest
