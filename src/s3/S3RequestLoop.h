// The request loop that every single request of AwsIO runs through, and
// the reference to a pooled client that each operation holds.
//
// RequestLoop: each attempt goes to the endpoint FetchNextActive picks. A
// success, or an attempt made while no endpoint was up, ends the loop. A
// failure that AwsIO::ShouldRetry accepts logs INFO "Retry index={} err={}
// key={}", marks the endpoint down and sends the same request to the next
// one; any other failure ends the loop. Each retry takes one endpoint out
// of the rotation, so a request makes at most one attempt more than there
// were endpoints up (unless the probe brings some back meanwhile). The
// client's own retry strategy runs inside each attempt.
//
// Threading: any thread; the loop holds no lock while a request runs.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "common/toolkit/Log.h"
#include "s3/AwsIO.h"
#include "s3/AwsS3Client.h"
#include "s3/AwsS3ClientPool.h"

namespace tiering {

// The pooled client of `cfg`, referenced (made when absent) for the life of
// the object and given back with a refresh of its last use. Empty when
// there is no pool.
class PooledClient {
 public:
  PooledClient(AwsS3ClientPool* pool, const S3BucketCfg& cfg)
      : pool_(pool), cfg_(cfg), client_(pool ? pool->Reference(cfg, true) : nullptr) {}
  ~PooledClient() {
    if (client_) pool_->Release(cfg_, true);
  }
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;

  explicit operator bool() const { return client_ != nullptr; }
  AwsS3Client& operator*() const { return *client_; }
  AwsS3Client* operator->() const { return client_.get(); }

 private:
  AwsS3ClientPool* const pool_;
  // The configuration the reference was taken with, kept for the release.
  const S3BucketCfg cfg_;
  const std::shared_ptr<AwsS3Client> client_;
};

struct RequestLoopOptions {
  // The retry line names the key before the error ("Retry index={} key={}
  // err={}").
  bool key_before_error = false;
  // A "NoSuchUpload" failure never marks its endpoint down.
  bool keep_up_on_no_such_upload = false;
};

// The error of a client without endpoints.
inline aws::S3Error NoEndpointError() {
  return aws::S3Error(aws::S3Errors::kUnknown, 0, "InvalidEndpoint", "The bucket configuration names no endpoint",
                      false);
}

// Runs `attempt(const aws::S3Client&)`, which returns an aws::Outcome,
// through the endpoints of `client`; `key` names the request in the retry
// line.
template <typename Attempt>
auto RequestLoop(AwsS3Client& client, const std::string& key, Attempt&& attempt, RequestLoopOptions options = {})
    -> std::invoke_result_t<Attempt&, const aws::S3Client&> {
  using Result = std::invoke_result_t<Attempt&, const aws::S3Client&>;
  while (true) {
    ClientManager* endpoint = nullptr;
    const bool active = client.FetchNextActive(&endpoint);
    if (!endpoint) return Result(NoEndpointError());
    Result outcome = attempt(static_cast<const aws::S3Client&>(*endpoint->client));
    if (outcome.IsSuccess() || !active) return outcome;
    const aws::S3Error& error = outcome.GetError();
    if (!AwsIO::ShouldRetry(error)) return outcome;
    if (options.keep_up_on_no_such_upload && error.GetErrorType() == aws::S3Errors::kNoSuchUpload) return outcome;
    if (options.key_before_error) {
      LOG(S3, INFO, "Retry index={} key={} err={}", endpoint->index, key, error.GetMessage());
    } else {
      LOG(S3, INFO, "Retry index={} err={} key={}", endpoint->index, error.GetMessage(), key);
    }
    client.SetDown(endpoint);
  }
}

}  // namespace tiering
