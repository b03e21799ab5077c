#include "s3/client/ErrorMapping.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <string>

namespace aws {

bool IsRetryable(int status, std::string_view code) {
  if (status == 0 || status >= 500 || status == 429) return true;
  return code == "SlowDown" || code == "Throttling" || code == "RequestTimeout" || code == "RequestTimeTooSkewed";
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

}  // namespace

S3Error ErrorFromResponse(const HttpResponse& response, std::string_view not_found_code) {
  int status = static_cast<int>(response.status);
  std::string code;
  std::string message;
  // A truncated body is no XML document any more; the status then speaks.
  if (!response.body.empty() && !response.body_truncated) {
    pugi::xml_document doc;
    if (doc.load_buffer(response.body.data(), response.body.size(), pugi::parse_default, pugi::encoding_utf8)) {
      pugi::xml_node error = doc.child("Error");
      code = error.child_value("Code");
      message = error.child_value("Message");
    }
  }
  if (code.empty()) {
    code = CodeOfStatus(status, not_found_code);
    message = fmt::format("HTTP {} without an error body", status);
    // A redirect names the bucket's region, which is what its reader needs.
    if (const std::string* region = response.Header("x-amz-bucket-region"))
      message += fmt::format("; the bucket is in region {}", *region);
  } else if (message.empty()) {
    message = fmt::format("HTTP {}", status);
  }
  bool retryable = IsRetryable(status, code);
  return S3Error(status, std::move(code), std::move(message), retryable);
}

}  // namespace aws
