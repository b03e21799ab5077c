// S3Client: an S3 client of one endpoint, signing every request with AWS
// Signature Version 4. Requests are sent over libcurl; an answer that is
// not 2xx becomes an S3Error with the answer's error code and message.
//
// Payload signing: with PayloadSigning::kNever, requests over HTTPS carry
// "UNSIGNED-PAYLOAD"; over plain HTTP the payload hash is always computed,
// because nothing else protects the body.
//
// Addressing: virtual-host style puts the bucket into the host name
// (bucket.endpoint), path style into the path (endpoint/bucket). A bucket
// name that is no single lower-case host label, and an endpoint given as an
// IP address, are always addressed in path style (Endpoint.h).
//
// Retryable errors: no answer at all (connect failure, time-out, reset),
// HTTP 5xx, and the throttling answers (429, "SlowDown", "Throttling",
// "RequestTimeout", "RequestTimeTooSkewed"). Everything else, such as 403 or
// 404, is final. So is an empty bucket name ("InvalidBucketName", status 0).
// An endpoint text that is not host[:port] ("InvalidEndpoint", status 0)
// counts as an endpoint that cannot be reached: retryable, so rotation over
// a host list skips it and the probe of down endpoints never marks it up.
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

  // Success when the bucket exists and the key may use it; a bodiless 404 is
  // "NoSuchBucket", 403 "AccessDenied", 301 "PermanentRedirect" (naming the
  // bucket's region when the answer does).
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
