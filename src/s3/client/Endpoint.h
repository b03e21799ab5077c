// Endpoint: where the requests of one client go, and how a bucket is
// addressed there.
//
// The endpoint text is "host[:port]"; an "http://" or "https://" in front
// chooses the scheme over the configured one. The host is a DNS name, an
// IPv4 address or a bracketed IPv6 address.
//
// Virtual-host style puts the bucket into the host name (bucket.endpoint,
// path "/"); path style puts it first in the path (endpoint, "/bucket").
// The bucket becomes part of a host name only where that name can work: a
// bucket that is not a single lower-case DNS label (dots, upper case,
// underscores, ...) and any endpoint given as an IP address are addressed
// in path style, where every byte of the name is percent-encoded.
//
// Threading: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "s3/client/ClientConfiguration.h"
#include "s3/client/Outcome.h"

namespace aws {

struct Endpoint {
  Scheme scheme = Scheme::kHttps;
  std::string host;   // without the port; brackets kept for IPv6
  std::string port;   // digits, or "" for the scheme's default
  bool is_ip_address = false;

  // host[:port], as written into the Host header.
  std::string Authority() const;
};

// The endpoint of `text`, or a non-retryable S3Error "InvalidEndpoint" (status
// 0) that names what is wrong: empty, a path, user info, a bad port, or
// characters no host name holds.
Outcome<Endpoint> ParseEndpoint(std::string_view text, Scheme default_scheme);

// Where requests about `bucket` go: the Host header and the (unencoded)
// path prefix, "/" or "/bucket".
struct BucketAddress {
  std::string host;
  std::string path;
};
BucketAddress AddressBucket(const Endpoint& endpoint, std::string_view bucket, bool use_virtual_addressing);

// Whether `bucket` can stand as the first label of a host name: 1 to 63 of
// a-z, 0-9 and '-', not starting or ending with '-'.
bool IsDnsLabel(std::string_view bucket);

}  // namespace aws
