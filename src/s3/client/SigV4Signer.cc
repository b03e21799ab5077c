/*
 * Signs a request in place by building the canonical text of Signature Version 4, hashing it into
 * a string to sign and running that through a key derived for the day. Sign picks the payload hash
 * and hands over to SignWithPayloadHash, which settles the headers, calls Compute and appends the
 * result. Compute changes nothing in the request, so each header must be in place before it runs.
 * The signing key comes from KeyOfDay, whose one-day cache is the state that concurrent signatures
 * share.
 */
#include "s3/client/SigV4Signer.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "s3/client/Hashing.h"

namespace aws {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Trims the value and folds each inner run of spaces or tabs into one space.
std::string TrimValue(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A space is owed only once text has been written, so leading blanks vanish; a trailing run
      // is never paid out. "  a \t b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

// `name` must be given in lower case, since only the existing names are lowered before comparing.
// All duplicates go, leaving one value to sign.
void SetHeader(HttpRequest& request, std::string_view name, std::string value) {
  auto& headers = request.headers;
  std::erase_if(headers, [&](const auto& header) { return Lower(header.first) == name; });
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace

bool SignsPayload(PayloadSigning signing, Scheme scheme) {
  return scheme == Scheme::kHttp || signing != PayloadSigning::kNever;
}

std::string AmzDate(std::chrono::system_clock::time_point when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

CanonicalHeaders Canonicalize(const HttpHeaders& headers) {
  std::map<std::string, std::string> merged;
  for (const auto& [name, value] : headers) {
    // The map gives the sorted order the signature needs. "X-A: 1" followed by "x-a: 2" merges
    // into "x-a:1,2", in request order.
    auto [it, inserted] = merged.emplace(Lower(name), TrimValue(value));
    if (!inserted) {
      it->second += ',';
      it->second += TrimValue(value);
    }
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : merged) {
    out.block += name + ':' + value + '\n';
    if (!out.signed_names.empty()) out.signed_names += ';';
    out.signed_names += name;
  }
  return out;
}

SigV4Signer::SigV4Signer(Credentials credentials, std::string region, std::string service, Clock clock)
    : credentials_(std::move(credentials)),
      region_(std::move(region)),
      service_(std::move(service)),
      clock_(std::move(clock)) {}

std::string SigV4Signer::SigningKey(std::string_view date) const {
  std::string key = HmacSha256("AWS4" + credentials_.secret_key, date);
  key = HmacSha256(key, region_);
  key = HmacSha256(key, service_);
  return HmacSha256(key, "aws4_request");
}

std::string SigV4Signer::KeyOfDay(std::string_view date) const {
  {
    ScopedLock lock(day_key_mutex_);
    // The emptiness test keeps an empty date from matching the initial state and returning a key
    // that was never made.
    if (!day_.empty() && day_ == date) return day_key_;
  }
  // Made outside the lock: the threads that meet a new day first each make
  // the same key, rather than every signature waiting behind one of them.
  std::string key = SigningKey(date);
  // Day and key change under one lock, so no reader can pair a day with another day's key.
  ScopedLock lock(day_key_mutex_);
  day_ = std::string(date);
  day_key_ = key;
  return key;
}

SigV4Signature SigV4Signer::Compute(const HttpRequest& request, std::string_view payload_hash,
                                    std::string_view amz_date) const {
  SigV4Signature out;
  CanonicalHeaders headers = Canonicalize(request.headers);
  out.signed_headers = headers.signed_names;

  out.canonical_request = HttpMethodName(request.method);
  out.canonical_request += '\n';
  out.canonical_request += UriEncode(request.path.empty() ? "/" : request.path, true);
  out.canonical_request += '\n';
  out.canonical_request += CanonicalQuery(request.query);
  out.canonical_request += '\n';
  out.canonical_request += headers.block;
  // The block already ends in a line break, so this one makes the blank line that must precede the
  // signed names.
  out.canonical_request += '\n';
  out.canonical_request += headers.signed_names;
  out.canonical_request += '\n';
  out.canonical_request += payload_hash;

  // "20240131T101500Z" gives "20240131"; scope and signing key must use the same day.
  std::string_view date = amz_date.substr(0, 8);
  std::string scope = std::string(date) + '/' + region_ + '/' + service_ + "/aws4_request";
  out.string_to_sign = std::string(kAlgorithm) + '\n' + std::string(amz_date) + '\n' + scope + '\n' +
                       Sha256Hex(out.canonical_request);

  out.signature = HexEncode(HmacSha256(KeyOfDay(date), out.string_to_sign));
  out.authorization = std::string(kAlgorithm) + " Credential=" + credentials_.access_key_id + '/' + scope +
                      ", SignedHeaders=" + headers.signed_names + ", Signature=" + out.signature;
  return out;
}

void SigV4Signer::Sign(HttpRequest& request, bool sign_payload) const {
  SignWithPayloadHash(request, sign_payload ? Sha256Hex(request.body.Memory()) : std::string(kUnsignedPayload));
}

void SigV4Signer::SignWithPayloadHash(HttpRequest& request, std::string_view payload_hash) const {
  // The clock is read once, so the header, the scope and the key agree even around midnight.
  std::string amz_date = AmzDate(clock_());
  // An old Authorization value must go before Compute, which would otherwise sign it.
  std::erase_if(request.headers, [](const auto& header) { return Lower(header.first) == "authorization"; });
  SetHeader(request, "host", request.host);
  SetHeader(request, "x-amz-content-sha256", std::string(payload_hash));
  SetHeader(request, "x-amz-date", amz_date);
  if (!credentials_.session_token.empty()) SetHeader(request, "x-amz-security-token", credentials_.session_token);
  SigV4Signature signature = Compute(request, payload_hash, amz_date);
  request.headers.emplace_back("authorization", std::move(signature.authorization));
}

}  // namespace aws
