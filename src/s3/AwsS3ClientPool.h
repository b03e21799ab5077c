// AwsS3ClientPool: the process's S3 clients, one AwsS3Client per distinct
// bucket configuration (keyed by the whole S3BucketCfg, whose equality
// ignores its library type, counts and state), handed out by reference
// count, plus the up/down state of every bucket's endpoints by bucket id,
// which outlives the clients. Idle clients are reclaimed by Reclaim; down
// endpoints are probed and brought back by ReConnectDown. Both run as
// periodic jobs of the S3-client timer queue.
//
// The settings are read from the configuration once, when the application
// makes the pool; later changes of the configuration do not reach it.
//
// Ownership: the application owns the pool; callers share the clients they
// referenced and give each reference back with Release.
//
// The pool stops with the agent (Stop): every request of its clients ends
// and none is sent any more.
//
// Threading: any thread. One mutex guards the two maps, the reference
// counts and the making of clients (a client is made while it is held). It
// is never taken while a client's mutex is held, and no S3 request runs
// under it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/threading/Mutex.h"
#include "common/toolkit/Time.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "s3/ActiveMap.h"
#include "s3/AwsS3Client.h"
#include "s3/client/CancelFlag.h"
#include "s3/client/S3Client.h"

class ICommonConfig;

class AwsS3ClientPool {
 public:
  // The values every pooled client takes.
  struct Settings {
    uint32_t file_executor_nr = 32;
    // Objects up to this size move in one request.
    uint64_t sfile_size = 50ull << 20;
    uint64_t multi_buffer_size = 8ull << 20;
    uint32_t multi_executor_nr = 32;
    uint32_t client_max_connections = 256;
    uint32_t client_request_timeout_ms = 300000;
    // How the clients retry a failed request; empty: the client's default
    // strategy, its pauses ended by Stop.
    std::shared_ptr<aws::RetryStrategy> retry_strategy;
    // Trust store of HTTPS endpoints; empty: the system's.
    std::string ca_file;

    // The s3_aws_* values of `config`.
    static Settings FromConfig(const ICommonConfig& config);
  };

  // Sends HeadBucket for `bucket` through one endpoint's client.
  using HeadBucketFn = std::function<aws::HeadBucketOutcome(const aws::S3Client& client, const std::string& bucket)>;
  static aws::HeadBucketOutcome SendHeadBucket(const aws::S3Client& client, const std::string& bucket);

  // Above this many clients Reference logs; it never refuses.
  static constexpr size_t kWarnSize = 256;
  // An unreferenced client idle this long or longer is reclaimed.
  static constexpr uint32_t kIdleReclaimMs = 300000;

  explicit AwsS3ClientPool(Settings settings, AwsS3Client::Clock clock = &Time::NowCoarse,
                           HeadBucketFn head_bucket = &AwsS3ClientPool::SendHeadBucket);

  AwsS3ClientPool(const AwsS3ClientPool&) = delete;
  AwsS3ClientPool& operator=(const AwsS3ClientPool&) = delete;

  // The client of `cfg` with one more reference, which the caller gives
  // back with Release. Absent: made when `create` is set (its endpoints
  // take the bucket's last known states), else null and nothing changes. A
  // found client's last use becomes now only when `create` is set.
  std::shared_ptr<AwsS3Client> Reference(const S3BucketCfg& cfg, bool create);

  // Gives one reference back; with `refresh` the client's last use becomes
  // now. A configuration without a client only logs WARN.
  void Release(const S3BucketCfg& cfg, bool refresh);

  // Drops every unreferenced client last used 300000 ms or more ago. A
  // caller still holding the shared pointer keeps that client alive.
  void Reclaim();

  // One round of probing down endpoints: for each configuration whose
  // client exists (none is made, and no last-use time is refreshed), picks
  // its next down endpoint, sends HeadBucket for the bucket through that
  // endpoint without holding any lock, and puts the endpoint back when the
  // request succeeds or fails in a way not worth retrying. Returns whether
  // any endpoint was probed, which decides how soon the next round runs.
  bool ReConnectDown(const std::list<S3BucketCfg>& cfgs);

  // Ends every request of every client at once, also those in flight and
  // the retry pauses of the default strategy, and every request made
  // later: the agent stops. Returns at once.
  void Stop();
  // Raised by Stop; what callers wait on between attempts of their own.
  const std::shared_ptr<const aws::CancelFlag>& stop_flag() const { return stop_flag_; }

  const Settings& settings() const { return settings_; }
  // The number of pooled clients.
  size_t Size() const;

 private:
  struct Entry {
    uint64_t refs = 0;
    std::shared_ptr<AwsS3Client> client;
  };

  // Constant after construction; the flag is raised once, by Stop.
  const std::shared_ptr<aws::CancelFlag> stop_;
  const std::shared_ptr<const aws::CancelFlag> stop_flag_;
  const Settings settings_;
  const AwsS3Client::Clock clock_;
  const HeadBucketFn head_bucket_;

  mutable Mutex mutex_;
  std::unordered_map<S3BucketCfg, Entry> clients_ GUARDED_BY(mutex_);
  // Entries are never removed.
  std::map<uint32_t, std::shared_ptr<ActiveMap>> active_maps_ GUARDED_BY(mutex_);
};
