// HttpRequest and HttpResponse: one HTTP exchange of the S3 client, as the
// signer and the transport see it. Names and values are kept as given; the
// path and the query are unencoded and encoded only where they are written
// (UriEncode), so the URL on the wire and the signed canonical form cannot
// disagree.
//
// Threading: plain values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s3/client/ClientConfiguration.h"
#include "s3/client/RequestBody.h"
#include "s3/client/RequestControl.h"
#include "s3/client/ResponseSink.h"

namespace aws {

enum class HttpMethod { kGet, kHead, kPut, kPost, kDelete };

const char* HttpMethodName(HttpMethod method);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Error answers are read into memory; this bounds what a peer can make the
// client hold for one of them.
inline constexpr size_t kMaxErrorBodyBytes = 1 << 20;
// The bound of a listing's answer: a page of 1000 keys of the longest
// length, each written out with XML escapes, stays below it.
inline constexpr size_t kMaxListingBodyBytes = 8 << 20;

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  Scheme scheme = Scheme::kHttps;
  // host[:port]; also the Host header.
  std::string host;
  // Unencoded, starting with '/'.
  std::string path = "/";
  // Unencoded names and values, in any order.
  std::vector<std::pair<std::string, std::string>> query;
  // Headers sent with the request (the signer adds its own).
  HttpHeaders headers;
  // Sent by PUT and POST (its size is the Content-Length); hashed into the
  // signature where the payload is signed.
  RequestBody body;
  // Where the body of a 2xx answer goes, instead of into the response;
  // nullptr collects it like any other. Bodies of other answers are always
  // collected.
  const ResponseSink* sink = nullptr;
  // The most body bytes of the answer that are collected; more ends the
  // transfer and marks the response truncated.
  size_t max_response_body = kMaxErrorBodyBytes;
  // The caller's cancel flag and progress count; nullptr: none.
  const RequestControl* control = nullptr;

  // The value of the first header named `name` (compared without case), or
  // nullptr.
  const std::string* Header(std::string_view name) const;
  // "scheme://host/encoded-path?encoded-query".
  std::string Url() const;
};

struct HttpResponse {
  long status = 0;
  // Names in lower case, in the order received.
  HttpHeaders headers;
  std::string body;
  bool body_truncated = false;
  // The bytes written to the request's sink.
  uint64_t sink_bytes = 0;
  // Microseconds from the start of the exchange to the answer's first byte
  // and to its end, as the transport measured them: they tell a store slow
  // to answer from a slow transfer.
  int64_t first_byte_us = 0;
  int64_t total_us = 0;

  // The value of the first header named `name` (lower case), or nullptr.
  const std::string* Header(std::string_view name) const;
};

// Percent-encodes every byte except the unreserved ones (A-Z a-z 0-9 - _ . ~)
// in upper-case hex, and keeps '/' when `keep_slash` (for paths).
std::string UriEncode(std::string_view text, bool keep_slash);

// The query in canonical form: names and values encoded, pairs sorted by
// name then value, joined with '&'.
std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace aws
