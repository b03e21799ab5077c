/*
 * Turns endpoint text into scheme, host and port, and joins those with a bucket name into the host
 * and path a request uses. ParseEndpoint narrows one view of the text from both ends, then splits
 * the host from the port, and fills in both only after every check has passed. AddressBucket
 * relies on the is_ip_address flag set there to choose between the two addressing styles.
 */
#include "s3/client/Endpoint.h"

#include <arpa/inet.h>

#include <cctype>

namespace aws {

namespace {

S3Error Invalid(std::string_view text, std::string_view why) {
  return S3Error(0, "InvalidEndpoint", "Invalid endpoint '" + std::string(text) + "': " + std::string(why), false);
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool HostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string Endpoint::Authority() const { return port.empty() ? host : host + ':' + port; }

Outcome<Endpoint> ParseEndpoint(std::string_view text, Scheme default_scheme) {
  Endpoint endpoint;
  endpoint.scheme = default_scheme;
  std::string_view rest = text;
  if (StartsWithNoCase(rest, "http://")) {
    endpoint.scheme = Scheme::kHttp;
    rest.remove_prefix(7);
  } else if (StartsWithNoCase(rest, "https://")) {
    endpoint.scheme = Scheme::kHttps;
    rest.remove_prefix(8);
  }
  // A trailing '/' is how endpoint URLs are often written; anything after it
  // would be a path the client does not keep.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // From here `rest` is not empty, which the front() call below needs. Only one slash was removed,
  // so "host//" still holds one and is refused as a path.
  if (rest.empty()) return Invalid(text, "no host");
  if (rest.find('/') != std::string_view::npos) return Invalid(text, "a path is not allowed");
  if (rest.find('@') != std::string_view::npos) return Invalid(text, "user information is not allowed");

  std::string_view host = rest;
  std::string_view port;
  bool has_port = false;
  if (rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return Invalid(text, "unclosed '['");
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Invalid(text, "text after the address");
      port = after.substr(1);
      has_port = true;
    }
    // inet_pton wants a terminated string without brackets: "[::1]:9000" gives host "[::1]", inner
    // "::1" and port "9000".
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr address6;
    if (inet_pton(AF_INET6, inner.c_str(), &address6) != 1) return Invalid(text, "not an IPv6 address");
    endpoint.is_ip_address = true;
  } else {
    // The first colon splits, so an IPv6 address without brackets fails: "::1" leaves an empty
    // host, and "fe80::1" leaves the port ":1", which is not all digits.
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return Invalid(text, "no host");
    for (char c : host)
      if (!HostChar(c)) return Invalid(text, "the host holds a character a host name cannot");
    in_addr address4;
    endpoint.is_ip_address = inet_pton(AF_INET, std::string(host).c_str(), &address4) == 1;
  }
  // has_port tells "host:" from "host": the first is refused for its empty port, the second leaves
  // the port to the scheme.
  if (has_port) {
    // Five digits at most keep the value at or below 99999, and stoul runs only once `digits`
    // holds, so it cannot throw here.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return Invalid(text, "the port is not a number from 1 to 65535");
  }
  endpoint.host = std::string(host);
  endpoint.port = std::string(port);
  return endpoint;
}

bool IsDnsLabel(std::string_view bucket) {
  if (bucket.empty() || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

BucketAddress AddressBucket(const Endpoint& endpoint, std::string_view bucket, bool use_virtual_addressing) {
  // With endpoint "s3.example.com:9000", bucket "logs" gives host "logs.s3.example.com:9000" and
  // path "/", while "my.logs" keeps the endpoint's host and gets path "/my.logs".
  if (use_virtual_addressing && !endpoint.is_ip_address && IsDnsLabel(bucket))
    return BucketAddress{std::string(bucket) + '.' + endpoint.Authority(), "/"};
  return BucketAddress{endpoint.Authority(), "/" + std::string(bucket)};
}

}  // namespace aws

