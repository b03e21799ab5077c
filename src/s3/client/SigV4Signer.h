// SigV4Signer: signs HTTP requests with Signature Version 4 in the
// Authorization header, for one key pair, region and service.
//
// A signature covers the method, the path, the query, every header the
// request holds when it is signed, and the payload hash. Sign() adds the
// headers that signing needs (Host, x-amz-date, x-amz-content-sha256 and,
// with a session token, x-amz-security-token) before it computes the
// signature, so they are signed too.
//
// The clock is injected: tests pin the signing time.
//
// The signing key of a day (four HMACs, more than the rest of a signature)
// is made once and kept for the signatures of the same day.
//
// Threading: Sign() and Compute() may be called from any thread at the same
// time, as long as the clock may; the kept day key is the only state that
// changes after construction, under its own mutex.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/threading/Mutex.h"
#include "s3/client/Credentials.h"
#include "s3/client/HttpRequest.h"

namespace aws {

// The payload hash of requests that do not sign their body.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// The intermediate texts of one signature, for tests and diagnostics. None
// of them holds the secret key.
struct SigV4Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
  std::string authorization;
};

class SigV4Signer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  SigV4Signer(Credentials credentials, std::string region, std::string service,
              Clock clock = [] { return std::chrono::system_clock::now(); });

  // Sets Host, x-amz-date, x-amz-content-sha256 (`payload_hash`: the
  // SHA-256 of the body in hex, or "UNSIGNED-PAYLOAD"), x-amz-security-token
  // when the credentials have a session token, then Authorization. Headers
  // of those names that the request already has are replaced, so a request
  // signed again for another attempt carries only the new signature.
  void SignWithPayloadHash(HttpRequest& request, std::string_view payload_hash) const;
  // The same for a body in memory (or none): its SHA-256 when
  // `sign_payload`, else "UNSIGNED-PAYLOAD". A file body is hashed by its
  // sender (RequestBody::Sha256Hex) and signed with the form above.
  void Sign(HttpRequest& request, bool sign_payload) const;

  // The signature of `request` as it stands: every header it holds is
  // signed, and nothing is added. `amz_date` is the request's
  // x-amz-date ("YYYYMMDDTHHMMSSZ").
  SigV4Signature Compute(const HttpRequest& request, std::string_view payload_hash,
                         std::string_view amz_date) const;

  // The signing key of one day ("YYYYMMDD"): HMAC chain over the date,
  // region, service and "aws4_request".
  std::string SigningKey(std::string_view date) const;

 private:
  // SigningKey(date), kept for the next signatures of the same day.
  std::string KeyOfDay(std::string_view date) const;

  // Constant after construction.
  const Credentials credentials_;
  const std::string region_;
  const std::string service_;
  const Clock clock_;

  // The latest day signed for ("" before the first signature) and its
  // signing key.
  mutable Mutex day_key_mutex_;
  mutable std::string day_ GUARDED_BY(day_key_mutex_);
  mutable std::string day_key_ GUARDED_BY(day_key_mutex_);
};

// Whether a request signs its body: always over plain HTTP, where the
// signature is all that protects it; over HTTPS unless `signing` is kNever.
bool SignsPayload(PayloadSigning signing, Scheme scheme);

// "YYYYMMDDTHHMMSSZ" of a time point, in UTC.
std::string AmzDate(std::chrono::system_clock::time_point when);

// The canonical headers block (lower-case names, sorted, values trimmed and
// inner runs of spaces folded, one "name:value\n" each; repeated names
// joined with ',') and the signed-header list ("a;b;c").
struct CanonicalHeaders {
  std::string block;
  std::string signed_names;
};
CanonicalHeaders Canonicalize(const HttpHeaders& headers);

}  // namespace aws
