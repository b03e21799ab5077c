/*
 * Keeps one client per bucket configuration in a map, with a reference count kept by hand beside
 * the shared pointer. Reference and Release move that count, Reclaim erases entries that are at
 * zero and idle, and ReConnectDown borrows clients through the same two calls. Endpoint states sit
 * in a second map, so a client made after a reclaim starts from what its predecessor learned. One
 * cancel flag is shared with each client, which lets Stop work without the mutex.
 */
#include "s3/AwsS3ClientPool.h"

#include <chrono>
#include <utility>

#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"

AwsS3ClientPool::Settings AwsS3ClientPool::Settings::FromConfig(const ICommonConfig& config) {
  // The retry strategy and the trust store are not read from the configuration; a caller that
  // wants its own sets them before making the pool, whose copy is constant.
  Settings settings;
  settings.file_executor_nr = config.s3_aws_file_executor_nr.Val();
  settings.sfile_size = config.s3_aws_sfile_size.Val();
  settings.multi_buffer_size = config.s3_aws_multi_buffer_size.Val();
  settings.multi_executor_nr = config.s3_aws_multi_executor_nr.Val();
  settings.client_max_connections = config.s3_aws_client_max_connections.Val();
  settings.client_request_timeout_ms = config.s3_aws_client_request_timeout_ms.Val();
  return settings;
}

aws::HeadBucketOutcome AwsS3ClientPool::SendHeadBucket(const aws::S3Client& client, const std::string& bucket) {
  return client.HeadBucket(aws::HeadBucketRequest{bucket});
}

namespace {

// The settings with the default retry strategy where none is set: its
// pauses wait on `stop`, so a stop never waits out a pause (the probe of
// down endpoints may pause for seconds on the timer thread).
AwsS3ClientPool::Settings WithStoppableRetries(AwsS3ClientPool::Settings settings,
                                               const std::shared_ptr<aws::CancelFlag>& stop) {
  // A strategy set by the caller is kept unchanged, so its pauses are not tied to `stop` here.
  if (!settings.retry_strategy)
    settings.retry_strategy = std::make_shared<aws::DefaultRetryStrategy>(
        [stop](std::chrono::milliseconds pause) { (void)stop->WaitFor(pause); });
  return settings;
}

}  // namespace

// The flag is declared first because the next two initialisers read it, and members are
// initialised in declaration order.
AwsS3ClientPool::AwsS3ClientPool(Settings settings, AwsS3Client::Clock clock, HeadBucketFn head_bucket)
    : stop_(std::make_shared<aws::CancelFlag>()),
      stop_flag_(stop_),
      settings_(WithStoppableRetries(std::move(settings), stop_)),
      clock_(std::move(clock)),
      head_bucket_(std::move(head_bucket)) {}

void AwsS3ClientPool::Stop() {
  LOG(S3, INFO, "Stopping every S3 request");
  stop_->Cancel();
}

std::shared_ptr<AwsS3Client> AwsS3ClientPool::Reference(const S3BucketCfg& cfg, bool create) {
  ScopedLock lock(mutex_);
  // Checked before this call adds a client: the call that makes the 257th logs nothing, the next
  // one does.
  if (clients_.size() > kWarnSize) LOG(S3, INFO, "Pool size reach max size. size={}", clients_.size());

  auto found = clients_.find(cfg);
  if (found != clients_.end()) {
    ++found->second.refs;
    // A lookup without `create` comes from the periodic probe; if it refreshed the time, probing
    // would keep unused clients from ever growing idle.
    if (create) found->second.client->Touch();
    return found->second.client;
  }
  if (!create) return nullptr;

  // Keyed by bucket id alone, so configurations that differ but share an id also share one
  // ActiveMap.
  std::shared_ptr<ActiveMap>& active_map = active_maps_[cfg.bucket_id];
  if (!active_map) active_map = std::make_shared<ActiveMap>();
  auto client = std::make_shared<AwsS3Client>(
      cfg, settings_.file_executor_nr, settings_.multi_buffer_size, settings_.multi_executor_nr,
      settings_.client_max_connections, settings_.client_request_timeout_ms, active_map, clock_,
      AwsS3Client::ClientSettings{settings_.retry_strategy, stop_flag_, settings_.ca_file});
  clients_.emplace(cfg, Entry{1, client});
  return client;
}

void AwsS3ClientPool::Release(const S3BucketCfg& cfg, bool refresh) {
  ScopedLock lock(mutex_);
  auto found = clients_.find(cfg);
  // Reclaim spares referenced entries, so a release that matches a Reference finds its entry.
  if (found == clients_.end()) {
    LOG(S3, WARN, "Failed to find aws s3 client. bucket_cfg={}", cfg.ToStr());
    return;
  }
  // An unbalanced release must not wrap the count, which would keep the
  // client from ever being reclaimed.
  if (found->second.refs > 0) --found->second.refs;
  if (refresh) found->second.client->Touch();
}

void AwsS3ClientPool::Reclaim() {
  ScopedLock lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    // Idle for 299999 ms stays, 300000 ms goes. IdleMs takes the client's mutex under the pool's,
    // the one order in which the two may nest.
    if (it->second.refs == 0 && it->second.client->IdleMs() >= kIdleReclaimMs) {
      LOG(S3, DBG, "Release s3 client bucket={} cfg={}", it->first.ToStr(), it->first.TuningStr());
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

bool AwsS3ClientPool::ReConnectDown(const std::list<S3BucketCfg>& cfgs) {
  bool probed = false;
  for (const S3BucketCfg& cfg : cfgs) {
    std::shared_ptr<AwsS3Client> client = Reference(cfg, false);
    if (!client) continue;
    // Given back however the probe ends.
    struct Releaser {
      AwsS3ClientPool* pool;
      const S3BucketCfg& cfg;
      ~Releaser() { pool->Release(cfg, false); }
    } releaser{this, cfg};

    ClientManager* endpoint = nullptr;
    // One endpoint per configuration and round: three down endpoints take three rounds. The local
    // shared pointer keeps the endpoint valid while the probe runs unlocked.
    if (!client->FetchNextDown(&endpoint)) continue;
    aws::HeadBucketOutcome outcome = head_bucket_(*endpoint->client, cfg.bucket_name);
    probed = true;
    // A probe cut off by the stop proves nothing about the endpoint.
    if (stop_->IsCancelled()) continue;
    // An error not worth retrying, such as denied access, still shows that the host answers, which
    // is all the rotation needs.
    if (outcome.IsSuccess() || !outcome.GetError().ShouldRetry()) client->SetActive(endpoint);
  }
  return probed;
}

size_t AwsS3ClientPool::Size() const {
  ScopedLock lock(mutex_);
  return clients_.size();
}
