// How an answer that is not 2xx becomes an S3Error, and which errors are
// worth another try.
//
// An answer with an error body carries the error's code and message in
// <Error><Code> and <Error><Message>. HEAD answers never have a body, and a
// peer may send none or one that is not such XML; then the status alone
// names the error: 403 "AccessDenied", 301 "PermanentRedirect", 404 the
// request's own not-found code ("NoSuchBucket" for a bucket), anything
// else "HttpStatus<code>".
//
// Threading: pure functions.
#pragma once

#include <string_view>

#include "s3/client/HttpRequest.h"
#include "s3/client/S3Error.h"

namespace aws {

// Retryable: no answer (status 0), 5xx, 429, and the codes "SlowDown",
// "Throttling", "RequestTimeout" and "RequestTimeTooSkewed".
bool IsRetryable(int status, std::string_view code);

// The error of a non-2xx `response`; `not_found_code` is the code of a
// bodiless 404.
S3Error ErrorFromResponse(const HttpResponse& response, std::string_view not_found_code);

}  // namespace aws
