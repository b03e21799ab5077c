/*
 * Holds the text side of an HTTP exchange: method names, header lookup, and the encoding of path
 * and query into a URL. Url() writes the path through UriEncode and the query through
 * CanonicalQuery, which encodes with the same function but does not keep slashes.
 */
#include "s3/client/HttpRequest.h"

#include <strings.h>

#include <algorithm>

namespace aws {

const char* HttpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return "GET";
    case HttpMethod::kHead:
      return "HEAD";
    case HttpMethod::kPut:
      return "PUT";
    case HttpMethod::kPost:
      return "POST";
    case HttpMethod::kDelete:
      return "DELETE";
  }
  return "GET";
}

namespace {

const std::string* FindHeader(const HttpHeaders& headers, std::string_view name) {
  // Equal sizes are checked first because strncasecmp compares only a given length and `name` need
  // not be terminated. The returned pointer refers into `headers` and is valid only until they
  // change.
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  return nullptr;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const { return FindHeader(headers, name); }

const std::string* HttpResponse::Header(std::string_view name) const { return FindHeader(headers, name); }

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Reading the bytes as unsigned keeps c >> 4 within 0 to 15 for bytes above 0x7F: 0xC3 becomes
  // "%C3".
  for (unsigned char c : text) {
    if (Unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  // Encoding comes before sorting because it changes the order: "a" sorts before "{" as raw text,
  // but "%7B" sorts before "a".
  for (const auto& [name, value] : query) encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    // The '=' is written for an empty value too, so "uploads" becomes "uploads=".
    out += '=';
    out += value;
  }
  return out;
}

std::string HttpRequest::Url() const {
  std::string url = scheme == Scheme::kHttps ? "https://" : "http://";
  url += host;
  // The path must arrive unencoded: a '%' already in it is encoded again, as "%25".
  url += UriEncode(path.empty() ? "/" : path, true);
  if (!query.empty()) {
    url += '?';
    url += CanonicalQuery(query);
  }
  return url;
}

}  // namespace aws
