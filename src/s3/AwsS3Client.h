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
// Each endpoint has a transfer manager for the multipart transfers, over
// the endpoint's SDK client and the client's multipart executor, with
// transferBufferMaxHeapSize = multipart threads x buffer size and the
// upload progress callback UploadProgress. A second executor of file
// threads serves the SDK clients' asynchronous calls; the requests here
// run on their callers' threads, so it starts threads only if given work.
//
// Ownership: shared by the pool and every caller that referenced it; owns
// its endpoints, their SDK clients and transfer managers, and the two
// executors, which it releases in that order; shares the ActiveMap.
//
// Threading: any thread. One mutex guards the two cursors, the active count,
// the endpoints' active flags and the last-use time; it is never held while
// a request runs, and the pool's mutex is never taken under it.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/Time.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "s3/ActiveMap.h"
#include "s3/ClientManager.h"
#include "s3/client/ClientConfiguration.h"
#include "s3/client/Credentials.h"
#include "s3/client/transfer/PooledThreadExecutor.h"
#include "s3/client/transfer/TransferManager.h"

class AwsS3Client {
 public:
  // The clock of the last-use time; the coarse monotonic clock by default.
  using Clock = std::function<timespec()>;

  static constexpr long kConnectTimeoutMs = 5000;

  // What every endpoint's SDK client shares beyond the bucket's settings.
  struct ClientSettings {
    // How failed requests are tried again; empty: the client's default.
    std::shared_ptr<aws::RetryStrategy> retry_strategy;
    // Raised when the agent stops: every request ends (ClientConfiguration).
    std::shared_ptr<const aws::CancelFlag> stop;
    // Trust store of HTTPS endpoints; empty: the system's.
    std::string ca_file;
  };

  // Builds one endpoint per non-empty piece of `cfg.host` split at ",". The
  // endpoints start with the flags of `active_map` when it was sized for the
  // same host list, otherwise all up (and `active_map` is reset to them).
  // The endpoints' clients take `client_settings`. Makes no request.
  AwsS3Client(const S3BucketCfg& cfg, uint32_t file_executor_nr, uint64_t multi_buffer_size, uint32_t multi_executor_nr,
              uint32_t max_connections, uint32_t request_timeout_ms, std::shared_ptr<ActiveMap> active_map,
              Clock clock = &Time::NowCoarse, ClientSettings client_settings = {});
  // Releases each endpoint's transfer manager (which waits for its
  // transfers' steps), then its SDK client, and the executors last.
  ~AwsS3Client();

  AwsS3Client(const AwsS3Client&) = delete;
  AwsS3Client& operator=(const AwsS3Client&) = delete;

  // How a bucket is reached: HTTPS unless its protocol asks for HTTP (also
  // when unset), and virtual-host addressing only when its uri asks for it.
  static aws::Scheme SchemeOf(const S3BucketCfg& cfg);
  static bool UsesVirtualHost(const S3BucketCfg& cfg);
  // The SDK client settings and credentials every endpoint of `cfg` uses
  // (the endpoint override left empty). The credentials carry the bucket's
  // token when it has one.
  static aws::ClientConfiguration MakeClientConfiguration(const S3BucketCfg& cfg, uint32_t max_connections,
                                                          uint32_t request_timeout_ms);
  static aws::Credentials MakeCredentials(const S3BucketCfg& cfg);

  // The upload progress callback of every transfer manager: a transfer
  // started with an AwsAsyncContext is aborted when the process-wide abort
  // predicate (tiering::ShouldAbortAwsTask) answers true for its ids.
  static void UploadProgress(const aws::TransferManager* manager,
                             const std::shared_ptr<const aws::TransferHandle>& handle);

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
  // the object transfers; the SDK clients of this client share them. The
  // executors come first, so they outlive the endpoints.
  const std::shared_ptr<aws::PooledThreadExecutor> file_executor_;
  const std::shared_ptr<aws::PooledThreadExecutor> multi_executor_;
  const std::string hosts_;
  const uint32_t file_executor_nr_;
  const uint64_t multi_buffer_size_;
  const uint32_t multi_executor_nr_;
  const Clock clock_;
  const std::shared_ptr<ActiveMap> active_map_;
  // The vector itself is constant; the active flags are guarded by mutex_.
  std::vector<ClientManager> endpoints_;

  mutable Mutex mutex_;
  uint32_t active_cursor_ GUARDED_BY(mutex_) = 0;
  uint32_t down_cursor_ GUARDED_BY(mutex_) = 0;
  uint32_t active_count_ GUARDED_BY(mutex_) = 0;
  timespec last_use_ GUARDED_BY(mutex_) = {};
};
