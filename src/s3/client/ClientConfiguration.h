// ClientConfiguration: how one S3 client reaches its endpoint. The defaults
// are those of the common S3 SDK clients, so a caller sets only what it
// means to change.
//
// Threading: a plain value, copied into the client at construction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "s3/client/RetryStrategy.h"

namespace aws {

enum class Scheme { kHttp, kHttps };

// Whether request bodies are hashed into the signature (see S3Client.h).
enum class PayloadSigning { kRequestDependent, kAlways, kNever };

struct ClientConfiguration {
  Scheme scheme = Scheme::kHttps;
  // Signing region.
  std::string region = "us-east-1";
  // host[:port] of the endpoint; without one the client has nowhere to go.
  std::string endpoint_override;
  uint32_t max_connections = 25;
  long request_timeout_ms = 3000;
  long connect_timeout_ms = 1000;
  // HTTPS peers are verified against the system's trust store, or against
  // ca_file when it is set.
  bool verify_ssl = true;
  std::string ca_file;
  // What failed requests are tried again; empty means a
  // DefaultRetryStrategy that sleeps on the calling thread.
  std::shared_ptr<RetryStrategy> retry_strategy;
};

}  // namespace aws
