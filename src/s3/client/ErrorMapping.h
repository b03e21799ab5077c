// How an answer that is not 2xx becomes an S3Error, and which errors are
// worth another try.
//
// An answer with an error body carries the error's code and message in
// <Error><Code> and <Error><Message>; the code names the type and the
// retryable flag (S3Errors.h). HEAD answers never have a body, and a peer
// may send none or one that is not such XML; then the status alone speaks:
// the type is kAccessDenied for 401 and 403, kResourceNotFound for 404 and
// kUnknown otherwise, and the code is 403 "AccessDenied", 301
// "PermanentRedirect", 404 the request's own not-found code ("NoSuchBucket"
// for a bucket), anything else "HttpStatus<code>".
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string_view>

#include "s3/client/HttpRequest.h"
#include "s3/client/S3Error.h"

namespace aws {

// Whether a status alone is worth another try: no answer (0), 5xx, 429 and
// 408.
bool IsRetryableStatus(int status);

// The retryable flag of an error: a code the lists name keeps its own
// flag; any other code is retryable by its status.
bool IsRetryable(int status, std::string_view code);

// The error of a non-2xx `response`; `not_found_code` is the code of a
// bodiless 404.
S3Error ErrorFromResponse(const HttpResponse& response, std::string_view not_found_code);

// The error that a 2xx `response` carries in an <Error> body (stores may
// answer a long request 200 and fail it afterwards), or nothing.
std::optional<S3Error> ErrorInSuccessBody(const HttpResponse& response);

}  // namespace aws
