// S3HttpWorkProcessor: the agent's processing of the S3 events of one
// notification, made per request (HttpConnWork); it remembers the bucket
// configurations it looked up for the rest of the request. It matches an event
// against a link (state, bucket, server type, prefix), creates or refreshes
// the link's stub file of a put, removes the file of a delete, and confirms
// a subscription at the management server for the test object's event.
// Every call that needs the file system builds its own BucketLinkOps (with
// its own DFS client) over the application's stores, so requests share
// nothing but thread-safe services.
//
// S3EventEnv: what the processors and the works take from the
// application, read at call time (the receiver is made before the S3
// store and the client pool exist). No field has a default: an
// environment without one of them does not compile, and one given a null
// or empty value throws when it is made.
//
// Threading: a processor is used by its request's worker only; the
// environment is shared, read-only, and refers to thread-safe objects.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/toolkit/Required.h"
#include "namespace/WorkEnv.h"
#include "namespace/dfs/DFS.h"
#include "s3link/receiver/IS3HttpProcessor.h"

class S3Store;

namespace s3link {
class BucketLinkOps;
}

struct S3EventEnv {
  // The node stores, the master lookup, the clock of every pause (the
  // 10 s pauses of the events' retries too), the inode-quota check of the
  // subscriptions' files, the S3 client pool and the local node. Not owned.
  Required<const WorkEnv*> works;
  // The S3 store; null while it does not exist yet.
  Required<std::function<S3Store*()>> s3_store;
  // Downloads the S3 configurations from the management server into the
  // S3 store again (CoreSync::DownloadAndSyncS3Info); true when it did.
  Required<std::function<bool()>> sync_s3_info;
  // The link loop; null while no loop runs: the links are then listed at
  // the management server for every event.
  Required<std::function<std::shared_ptr<s3link::ILinkWorkLoop>()>> loop;
  // Whether the management API serves.
  Required<std::function<bool()>> api_serving;
};

class S3HttpWorkProcessor : public IS3HttpProcessor {
 public:
  // `env` outlives the processor.
  explicit S3HttpWorkProcessor(const S3EventEnv& env) : env_(env) {}

  LormErr ProcessTestEvent(s3_event_info& event) override;
  LormErr ProcessPutEvent(s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg& cfg) override;
  LormErr ProcessDeleteEvent(s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg& cfg) override;
  bool GetLinkMap(std::shared_ptr<const s3link::LinkSnapshot>& links) override;
  // Through the snapshot's groups: the links of the event's server type and
  // of a prefix of its key, of a bucket of the event's bucket name, and
  // every not-ready link (MatchLink notes each). A bucket only a download
  // of the S3 settings could name leaves its groups, and every group not
  // yet judged by this request, to MatchLink.
  void SelectLinks(const s3_event_info& event, const s3link::LinkSnapshot& links,
                   std::vector<const s3link::LinkSnapshot::Entry*>& out) override;
  bool MatchLink(const s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg& cfg) override;
  bool GetS3BucketCfg(unsigned int bucket_id, S3BucketCfg& cfg) override;
  LormErr ConfirmS3SubscribeToMgr(const std::string& bucket, const std::string& object,
                                  s3link::S3ServerType type) override;
  std::shared_ptr<s3link::ILinkWorkLoop> GetLoop() override;
  uint8_t CheckObject(const S3BucketCfg& cfg, const std::string& key, std::string& etag, uint64_t& size) override;

 private:
  std::unique_ptr<s3link::BucketLinkOps> MakeOps() const;
  // The configuration of `bucket_id` as this request knows it; null when
  // there is none.
  const S3BucketCfg* FindBucketCfg(unsigned int bucket_id);

  const S3EventEnv& env_;
  // The bucket configurations this request looked up, by id; empty for a
  // bucket found nowhere.
  std::map<unsigned int, std::optional<S3BucketCfg>> bucket_cfgs_;
};
