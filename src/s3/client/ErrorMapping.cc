/*
 * Builds an S3Error from an HTTP answer, preferring the code and message in an XML error body and
 * falling back to the status. ReadErrorBody decides which of the two applies. ErrorInSuccessBody
 * uses the same reader but has no fallback, so an answer without an error document yields nothing.
 */
#include "s3/client/ErrorMapping.h"

#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace aws {

bool IsRetryableStatus(int status) { return status == 0 || status >= 500 || status == 429 || status == 408; }

bool IsRetryable(int status, std::string_view code) {
  // A listed code outranks the status: one listed as not retryable stays so even with a 503.
  if (std::optional<ErrorCodeInfo> info = LookUpErrorCode(code)) return info->retryable;
  return IsRetryableStatus(status);
}

namespace {

std::string CodeOfStatus(long status, std::string_view not_found_code) {
  switch (status) {
    case 301:
      return "PermanentRedirect";
    case 403:
      return "AccessDenied";
    case 404:
      return std::string(not_found_code);
    default:
      return fmt::format("HttpStatus{}", status);
  }
}

S3Errors TypeOfStatus(long status) {
  switch (status) {
    case 401:
    case 403:
      return S3Errors::kAccessDenied;
    case 404:
      return S3Errors::kResourceNotFound;
    default:
      return S3Errors::kUnknown;
  }
}

// The code and message of an <Error> document; false when the body is no
// such document. A truncated body is no XML document any more.
bool ReadErrorBody(const HttpResponse& response, std::string& code, std::string& message) {
  if (response.body.empty() || response.body_truncated) return false;
  pugi::xml_document doc;
  if (!doc.load_buffer(response.body.data(), response.body.size(), pugi::parse_default, pugi::encoding_utf8))
    return false;
  // pugixml returns a null node for a missing child and "" as its value, so another root element
  // or a missing Code ends as an empty code and false. The out parameters are written even then,
  // so callers must not use them after false.
  pugi::xml_node error = doc.child("Error");
  code = error.child_value("Code");
  message = error.child_value("Message");
  return !code.empty();
}

S3Error ErrorOfCode(int status, std::string code, std::string message) {
  if (message.empty()) message = fmt::format("HTTP {}", status);
  // Both lookups read `code`, so they must come before it is moved into the error.
  bool retryable = IsRetryable(status, code);
  S3Errors type = ErrorTypeOfCode(code);
  return S3Error(type, status, std::move(code), std::move(message), retryable);
}

}  // namespace

S3Error ErrorFromResponse(const HttpResponse& response, std::string_view not_found_code) {
  int status = static_cast<int>(response.status);
  std::string code;
  std::string message;
  if (ReadErrorBody(response, code, message)) return ErrorOfCode(status, std::move(code), std::move(message));

  code = CodeOfStatus(status, not_found_code);
  message = fmt::format("HTTP {} without error details", status);
  // A redirect names the bucket's region, which is what its reader needs.
  if (const std::string* region = response.Header("x-amz-bucket-region"))
    message += fmt::format("; the bucket is in region {}", *region);
  // The code was made from the status, so the status alone decides about a retry: a bare 503
  // becomes "HttpStatus503", kUnknown and retryable.
  return S3Error(TypeOfStatus(status), status, std::move(code), std::move(message), IsRetryableStatus(status));
}

std::optional<S3Error> ErrorInSuccessBody(const HttpResponse& response) {
  std::string code;
  std::string message;
  if (!ReadErrorBody(response, code, message)) return std::nullopt;
  // The status stays 2xx, which is never retryable by itself, so only a listed code can make this
  // error retryable.
  return ErrorOfCode(static_cast<int>(response.status), std::move(code), std::move(message));
}

}  // namespace aws
