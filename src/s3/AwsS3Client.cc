/*
 * Turns one bucket configuration into a set of SDK clients, one per host, and rotates callers over
 * them. The constructor builds a single set of SDK settings, changes just the endpoint override
 * for each host and takes the starting flags from the ActiveMap. Callers then fetch an endpoint,
 * send their request without the mutex and report the outcome through SetDown or SetActive. Those
 * two change flag, active count and ActiveMap together, and both fetch methods rely on the count
 * matching the flags.
 */
#include "s3/AwsS3Client.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/Time.h"
#include "s3/AwsAsyncContext.h"
#include "s3/S3IO.h"

aws::Scheme AwsS3Client::SchemeOf(const S3BucketCfg& cfg) {
  // An unset protocol must not put a bucket meant for TLS in the clear.
  return cfg.protocol == S3BucketCfg::kHttp ? aws::Scheme::kHttp : aws::Scheme::kHttps;
}

bool AwsS3Client::UsesVirtualHost(const S3BucketCfg& cfg) {
  return cfg.uri == S3BucketCfg::kVirtualHost;
}

aws::ClientConfiguration AwsS3Client::MakeClientConfiguration(const S3BucketCfg& cfg, uint32_t max_connections,
                                                              uint32_t request_timeout_ms) {
  aws::ClientConfiguration config;
  config.scheme = SchemeOf(cfg);
  config.max_connections = max_connections;
  config.request_timeout_ms = request_timeout_ms;
  // Connecting has its own short limit: with the pool's default request time-out of 300000 ms, an
  // unreachable host would otherwise hold an attempt far longer than 5 seconds.
  config.connect_timeout_ms = kConnectTimeoutMs;
  if (!cfg.region.empty()) config.region = cfg.region;
  config.verify_ssl = true;
  return config;
}

aws::Credentials AwsS3Client::MakeCredentials(const S3BucketCfg& cfg) {
  // Temporary credentials sign only together with their token.
  return aws::Credentials{cfg.access, cfg.secret, cfg.token};
}

void AwsS3Client::UploadProgress(const aws::TransferManager* manager,
                                 const std::shared_ptr<const aws::TransferHandle>& handle) {
  // The cast yields null for a transfer without a context or with one of another type; such a
  // transfer is never aborted from here.
  auto context = std::dynamic_pointer_cast<const AwsAsyncContext>(handle->GetContext());
  if (!context || !tiering::ShouldAbortAwsTask) return;
  if (!tiering::ShouldAbortAwsTask(context->osd_id, context->second_id, false)) return;
  // The callback is handed the manager and the handle as the SDK hands
  // them, read-only; aborting changes neither's settings, only the
  // transfer's course.
  const_cast<aws::TransferManager*>(manager)->AbortMultipartUpload(
      std::const_pointer_cast<aws::TransferHandle>(handle));
}

AwsS3Client::AwsS3Client(const S3BucketCfg& cfg, uint32_t file_executor_nr, uint64_t multi_buffer_size,
                         uint32_t multi_executor_nr, uint32_t max_connections, uint32_t request_timeout_ms,
                         std::shared_ptr<ActiveMap> active_map, Clock clock, ClientSettings client_settings)
    : file_executor_(std::make_shared<aws::PooledThreadExecutor>(file_executor_nr, "s3file")),
      multi_executor_(std::make_shared<aws::PooledThreadExecutor>(multi_executor_nr, "s3multi")),
      hosts_(cfg.host),
      file_executor_nr_(file_executor_nr),
      multi_buffer_size_(multi_buffer_size),
      multi_executor_nr_(multi_executor_nr),
      clock_(std::move(clock)),
      active_map_(std::move(active_map)) {
  aws::ClientConfiguration config = MakeClientConfiguration(cfg, max_connections, request_timeout_ms);
  config.retry_strategy = std::move(client_settings.retry_strategy);
  config.stop = std::move(client_settings.stop);
  config.ca_file = std::move(client_settings.ca_file);
  const aws::Credentials credentials = MakeCredentials(cfg);
  const bool virtual_host = UsesVirtualHost(cfg);

  std::vector<std::string> hosts;
  StringTk::explode(cfg.host, ',', &hosts);
  const std::vector<bool> flags = active_map_->Adopt(hosts_, hosts.size());

  // The fetch methods hand out pointers into this vector, so it must not grow or shrink once the
  // constructor is done.
  endpoints_.reserve(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    config.endpoint_override = hosts[i];
    ClientManager endpoint;
    endpoint.client = std::make_shared<aws::S3Client>(credentials, config, aws::PayloadSigning::kNever, virtual_host);
    aws::TransferManagerConfiguration transfers;
    transfers.s3_client = endpoint.client;
    transfers.transfer_executor = multi_executor_;
    transfers.compute_content_md5 = false;
    transfers.buffer_size = multi_buffer_size_;
    // With the pool's defaults this is 32 x 8 MiB = 256 MiB. Each endpoint's manager gets the full
    // figure, although they all share one executor.
    transfers.transfer_buffer_max_heap_size = static_cast<uint64_t>(multi_executor_nr_) * multi_buffer_size_;
    transfers.upload_progress_callback = &AwsS3Client::UploadProgress;
    endpoint.transfer_manager = aws::TransferManager::Create(transfers);
    endpoint.active = flags[i];
    endpoint.index = static_cast<uint32_t>(i);
    if (endpoint.active) ++active_count_;
    endpoints_.push_back(std::move(endpoint));
  }
  // Left at zero, the last use would make a new client look idle since the clock's origin, and
  // Reclaim could drop it right after its first release.
  last_use_ = clock_();
}

AwsS3Client::~AwsS3Client() {
  for (ClientManager& endpoint : endpoints_) endpoint.transfer_manager.reset();
  for (ClientManager& endpoint : endpoints_) endpoint.client.reset();
}

bool AwsS3Client::FetchNextActive(ClientManager** out) {
  ScopedLock lock(mutex_);
  const size_t n = endpoints_.size();
  // Must come before the modulo below, which would divide by zero.
  if (n == 0) {
    *out = nullptr;
    return false;
  }
  if (active_count_ > 0) {
    for (size_t step = 0; step < n; ++step) {
      // The cursor is stored as pos + 1 and may equal n, so it is wrapped here, on use. With three
      // endpoints, endpoint 0 down and the cursor at 3, step 0 looks at 0, step 1 picks 1 and the
      // cursor becomes 2.
      size_t pos = (active_cursor_ + step) % n;
      if (endpoints_[pos].active) {
        *out = &endpoints_[pos];
        active_cursor_ = static_cast<uint32_t>(pos + 1);
        return true;
      }
    }
  }
  size_t pos = active_cursor_ % n;
  *out = &endpoints_[pos];
  active_cursor_ = static_cast<uint32_t>(pos + 1);
  return false;
}

bool AwsS3Client::FetchNextDown(ClientManager** out) {
  ScopedLock lock(mutex_);
  const size_t n = endpoints_.size();
  // Also covers a client without endpoints (0 >= 0). Unlike FetchNextActive, a false result leaves
  // the caller's pointer untouched. Being picked does not mark an endpoint, which stays down until
  // SetActive.
  if (active_count_ >= n) return false;
  for (size_t step = 0; step < n; ++step) {
    size_t pos = (down_cursor_ + step) % n;
    if (!endpoints_[pos].active) {
      *out = &endpoints_[pos];
      down_cursor_ = static_cast<uint32_t>(pos + 1);
      return true;
    }
  }
  return false;
}

void AwsS3Client::SetDown(ClientManager* endpoint) {
  ScopedLock lock(mutex_);
  // Several requests may fail on one endpoint and each report it. Counting the second report would
  // lower the unsigned count twice and could wrap it below zero.
  if (!endpoint->active) return;
  LOG(S3, INFO, "Bucket stat DOWN id={} uri={}", endpoint->index, endpoint->client->Config().endpoint_override);
  active_map_->Set(hosts_, endpoint->index, false);
  endpoint->active = false;
  --active_count_;
}

void AwsS3Client::SetActive(ClientManager* endpoint) {
  ScopedLock lock(mutex_);
  // A repeated report must not count twice: with one of two endpoints up but a count of 2,
  // FetchNextDown would never offer the other for probing.
  if (endpoint->active) return;
  LOG(S3, INFO, "Bucket stat UP id={} uri={}", endpoint->index, endpoint->client->GetServiceClientName());
  active_map_->Set(hosts_, endpoint->index, true);
  endpoint->active = true;
  ++active_count_;
}

void AwsS3Client::Touch() {
  timespec now = clock_();
  ScopedLock lock(mutex_);
  last_use_ = now;
}

uint32_t AwsS3Client::IdleMs() const {
  timespec now = clock_();
  ScopedLock lock(mutex_);
  return Time::MillisBetween(last_use_, now);
}

uint32_t AwsS3Client::ActiveCount() const {
  ScopedLock lock(mutex_);
  return active_count_;
}

bool AwsS3Client::IsActive(uint32_t index) const {
  ScopedLock lock(mutex_);
  return index < endpoints_.size() && endpoints_[index].active;
}
