// Fakes for the S3 event processing: a link loop that keeps the map it is
// given and the counters it is handed, an event processor whose every
// step answers from a script and is recorded, so that the decoding and
// the driving of HttpConnWork show without a cluster, and the environment
// of processing that reaches no cluster.
//
// Threading: the test's thread only (the loop also takes its lock, as the
// real one is called from workers).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "namespace/WorkEnv.h"
#include "namespace/dfs/DFS.h"
#include "s3link/ILinkWorkLoop.h"
#include "s3link/receiver/IS3HttpProcessor.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"

namespace s3eventtest {

class FakeLinkLoop : public s3link::ILinkWorkLoop {
 public:
  void link_map(std::map<uint32_t, s3link::BucketLink>& out) override {
    std::lock_guard lock(mutex_);
    out = links;
  }
  std::shared_ptr<const s3link::LinkMap> link_map_view() override {
    std::lock_guard lock(mutex_);
    return std::make_shared<const s3link::LinkMap>(links);
  }
  // Made anew from `links` at every call, so a test may change them between
  // events as a pass of the loop would.
  std::shared_ptr<const s3link::LinkSnapshot> link_snapshot() override {
    std::lock_guard lock(mutex_);
    return std::make_shared<const s3link::LinkSnapshot>(links);
  }
  std::shared_ptr<s3link::BucketLinkOps> link_ops() override { return nullptr; }
  void UpdateSubscribeStat(uint32_t link_id, const s3link::SubscribeProgress& progress) override {
    std::lock_guard lock(mutex_);
    updates.emplace_back(link_id, progress);
  }

  std::map<uint32_t, s3link::BucketLink> links;
  std::vector<std::pair<uint32_t, s3link::SubscribeProgress>> updates;

 private:
  std::mutex mutex_;
};

// One recorded step of the fake processor.
struct FakeStep {
  std::string what;  // "test", "put", "delete"
  uint32_t link_id = 0;
  std::string key;
};

class FakeS3Processor : public IS3HttpProcessor {
 public:
  LormErr ProcessTestEvent(s3_event_info& event) override {
    steps.push_back({"test", 0, event.key});
    return test_result;
  }
  LormErr ProcessPutEvent(s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg&) override {
    steps.push_back({"put", link.link_id, event.key});
    return Next(put_results);
  }
  LormErr ProcessDeleteEvent(s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg&) override {
    steps.push_back({"delete", link.link_id, event.key});
    return Next(delete_results);
  }
  bool GetLinkMap(std::shared_ptr<const s3link::LinkSnapshot>& out) override {
    link_lookups++;
    if (!have_links) return false;
    out = std::make_shared<const s3link::LinkSnapshot>(links);
    return true;
  }
  // Every link, as MatchLink alone decides here.
  void SelectLinks(const s3_event_info&, const s3link::LinkSnapshot& snapshot,
                   std::vector<const s3link::LinkSnapshot::Entry*>& out) override {
    out.clear();
    for (const s3link::LinkSnapshot::Entry& entry : snapshot.links()) out.push_back(&entry);
  }
  // Every link of the map matches keys that begin with its prefix.
  bool MatchLink(const s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg&) override {
    return event.key.rfind(link.subscribe_cfg.prefix, 0) == 0;
  }
  bool GetS3BucketCfg(unsigned int, S3BucketCfg&) override { return true; }
  LormErr ConfirmS3SubscribeToMgr(const std::string&, const std::string&, s3link::S3ServerType) override {
    return LormErr_OK;
  }
  std::shared_ptr<s3link::ILinkWorkLoop> GetLoop() override { return loop; }
  uint8_t CheckObject(const S3BucketCfg&, const std::string& key, std::string& etag, uint64_t&) override {
    checked.push_back(key);
    auto found = objects.find(key);
    if (found == objects.end()) return check_failure;
    etag = found->second;
    return 0;
  }

  // Steps of one kind.
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (const FakeStep& step : steps) n += step.what == what;
    return n;
  }

  std::map<uint32_t, s3link::BucketLink> links;
  bool have_links = true;
  // Objects the bucket holds, by key, with their ETags; any other key
  // answers `check_failure`.
  std::map<std::string, std::string> objects;
  uint8_t check_failure = 134;
  LormErr test_result = LormErr_OK;
  // Answers in turn; OK once used up.
  std::deque<LormErr> put_results;
  std::deque<LormErr> delete_results;
  std::shared_ptr<FakeLinkLoop> loop = std::make_shared<FakeLinkLoop>();
  std::vector<FakeStep> steps;
  // What was asked of the cluster and of the bucket.
  size_t link_lookups = 0;
  std::vector<std::string> checked;

 private:
  static LormErr Next(std::deque<LormErr>& results) {
    if (results.empty()) return LormErr_OK;
    LormErr r = results.front();
    results.pop_front();
    return r;
  }
};

// A subscribed link of server type `type` with `prefix`.
inline s3link::BucketLink FakeSubscribedLink(uint32_t id, const std::string& prefix, uint8_t type = 3) {
  s3link::BucketLink link;
  link.link_id = id;
  link.root_dir = "/l" + std::to_string(id);
  link.state = s3link::BucketLinkState::kNew;
  link.subscribe_cfg.subscribe_state = s3link::SubscribeConfig::kSubscribed;
  link.subscribe_cfg.server_type = type;
  link.subscribe_cfg.prefix = prefix;
  return link;
}

// The works of event processing that reaches no cluster: no map to
// refresh, no stop, no project over its inode quota, and pauses no stop
// ends. It holds no state and lives as long as the process.
inline const WorkEnv& OfflineWorks() {
  static const WorkEnv works{.init_common = [] {},
                             .stopping = [] { return false; },
                             .inode_quota = DFS::NoQuotaCheck(),
                             .clock = &RpcClock::NeverAborted()};
  return works;
}

// The environment of event processing that reaches no cluster: the works of
// `works` (OfflineWorks() for none), the store `store` answers (null: none
// yet), no download of the S3 settings, no link loop, and the management
// API serving while `api_serving` says so.
inline S3EventEnv OfflineEventEnv(const WorkEnv* works, std::function<S3Store*()> store,
                                  std::function<bool()> api_serving) {
  return S3EventEnv{.works = works,
                    .s3_store = std::move(store),
                    .sync_s3_info = [] { return false; },
                    .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); },
                    .api_serving = std::move(api_serving)};
}

}  // namespace s3eventtest
