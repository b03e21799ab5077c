// S3Client: an S3 client of one endpoint, signing every request with AWS
// Signature Version 4. Requests are sent over libcurl; an answer that is
// not 2xx becomes an S3Error with the answer's error code and message.
//
// Payload signing: with PayloadSigning::kNever, requests over HTTPS carry
// "UNSIGNED-PAYLOAD"; over plain HTTP the payload hash is always computed,
// because nothing else protects the body.
//
// Addressing: virtual-host style puts the bucket into the host name
// (bucket.endpoint), path style into the path (endpoint/bucket).
//
// Retryable errors: no answer at all (connect failure, time-out, reset),
// HTTP 5xx, and the throttling answers (429, "SlowDown", "Throttling",
// "RequestTimeout", "RequestTimeTooSkewed"). Everything else, such as 403 or
// 404, is final.
//
// Threading: every request may be made from any thread at the same time;
// the client is immutable after construction.
#pragma once

#include <memory>
#include <string>

#include "s3/client/ClientConfiguration.h"
#include "s3/client/Credentials.h"
#include "s3/client/Outcome.h"

namespace aws {

struct HeadBucketRequest {
  std::string bucket;
};
using HeadBucketOutcome = Outcome<NoResult>;

class S3Client {
 public:
  S3Client(Credentials credentials, ClientConfiguration config, PayloadSigning signing, bool use_virtual_addressing);
  ~S3Client();

  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  HeadBucketOutcome HeadBucket(const HeadBucketRequest& request) const;

  // The service name the client signs for: "s3".
  const char* GetServiceClientName() const { return "s3"; }
  const ClientConfiguration& Config() const { return config_; }

 private:
  struct Transport;

  const Credentials credentials_;
  const ClientConfiguration config_;
  const PayloadSigning signing_;
  const bool use_virtual_addressing_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace aws
