// AwsS3Client: the pooled S3 client of one bucket configuration. It holds
// one endpoint (ClientManager) per host of the configuration's host list,
// spreads requests over the endpoints that are up in round-robin order
// (FetchNextActive), takes an endpoint out of the rotation after a failure
// worth retrying elsewhere (SetDown) and lets the probe of down endpoints
// pick one (FetchNextDown) and bring it back (SetActive). The endpoints' up
// flags are mirrored into the bucket's shared ActiveMap, so they outlive the
// client.
//
// Every client takes the pool's values (connections, time-outs, thread
// counts, buffer size); a bucket's own tuning block does not reach it.
//
// Ownership: shared by the pool and every caller that referenced it; owns
// its endpoints and their SDK clients; shares the ActiveMap.
//
// Threading: any thread. One mutex guards the two cursors, the active count,
// the endpoints' active flags and the last-use time; it is never held while
// a request runs, and the pool's mutex is never taken under it.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/toolkit/Time.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "s3/ActiveMap.h"
#include "s3/ClientManager.h"
#include "s3/client/ClientConfiguration.h"
#include "s3/client/Credentials.h"

class AwsS3Client {
 public:
  // The clock of the last-use time; the coarse monotonic clock by default.
  using Clock = std::function<timespec()>;

  static constexpr long kConnectTimeoutMs = 5000;

  // Builds one endpoint per non-empty piece of `cfg.host` split at ",". The
  // endpoints start with the flags of `active_map` when it was sized for the
  // same host list, otherwise all up (and `active_map` is reset to them).
  // The endpoints' clients retry with `retry_strategy` (empty: the client's
  // default). Makes no request.
  AwsS3Client(const S3BucketCfg& cfg, uint32_t file_executor_nr, uint64_t multi_buffer_size, uint32_t multi_executor_nr,
              uint32_t max_connections, uint32_t request_timeout_ms, std::shared_ptr<ActiveMap> active_map,
              Clock clock = &Time::NowCoarse, std::shared_ptr<aws::RetryStrategy> retry_strategy = nullptr);

  AwsS3Client(const AwsS3Client&) = delete;
  AwsS3Client& operator=(const AwsS3Client&) = delete;

  // The SDK client settings and credentials every endpoint of `cfg` uses
  // (the endpoint override left empty).
  static aws::ClientConfiguration MakeClientConfiguration(const S3BucketCfg& cfg, uint32_t max_connections,
                                                          uint32_t request_timeout_ms);
  static aws::Credentials MakeCredentials(const S3BucketCfg& cfg);

  // The endpoint for the next attempt. With an endpoint up: the first one
  // that is up from the active cursor on, the cursor left one past it;
  // true. With none up: the endpoint at the cursor, which advances by one;
  // false (the caller makes this one attempt and no retry). Without any
  // endpoint: null and false.
  bool FetchNextActive(ClientManager** out);

  // The next down endpoint to probe, chosen with the down cursor so probing
  // never moves the requests' rotation: none (false) when every endpoint is
  // up; otherwise the first down endpoint from the down cursor on, the
  // cursor left one past it; true.
  bool FetchNextDown(ClientManager** out);

  // Takes an endpoint of this client out of the rotation; one that is
  // already down is left as it is. Logs INFO "Bucket stat DOWN id={} uri={}".
  void SetDown(ClientManager* endpoint);
  // Puts an endpoint of this client back; one that is already up is left as
  // it is. Logs INFO "Bucket stat UP id={} uri={}".
  void SetActive(ClientManager* endpoint);

  // The last-use time becomes now.
  void Touch();
  // Milliseconds from the last use to now, modulo 2^32.
  uint32_t IdleMs() const;

  size_t EndpointCount() const { return endpoints_.size(); }
  uint32_t ActiveCount() const;
  // Whether the endpoint at `index` is up; false for an index out of range.
  bool IsActive(uint32_t index) const;

  uint64_t multi_buffer_size() const { return multi_buffer_size_; }
  uint32_t multi_executor_nr() const { return multi_executor_nr_; }
  uint32_t file_executor_nr() const { return file_executor_nr_; }

 private:
  // Constant after construction. The thread counts size the executors of
  // the object transfers; the SDK clients of this client share them.
  const std::string hosts_;
  const uint32_t file_executor_nr_;
  const uint64_t multi_buffer_size_;
  const uint32_t multi_executor_nr_;
  const Clock clock_;
  const std::shared_ptr<ActiveMap> active_map_;
  // The vector itself is constant; the active flags are guarded by mutex_.
  std::vector<ClientManager> endpoints_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  uint32_t active_cursor_ = 0;
  uint32_t down_cursor_ = 0;
  uint32_t active_count_ = 0;
  timespec last_use_{};
};
