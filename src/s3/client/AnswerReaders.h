// What the client reads out of S3 answers: object headers (size, ETag,
// date, user metadata), the XML bodies of listings and multipart uploads,
// and the XML body a completion sends.
//
// An XML body that is not the document expected is the final error
// "MalformedAnswer" (status as given), never a half-filled result.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/client/HttpRequest.h"
#include "s3/client/Outcome.h"
#include "s3/client/model/ListObjects.h"
#include "s3/client/model/Metadata.h"
#include "s3/client/model/MultipartUpload.h"

namespace aws {

// The "x-amz-meta-" headers, names without the prefix.
Metadata UserMetadata(const HttpHeaders& headers);

// The value of a header, "" when absent.
std::string HeaderOr(const HttpResponse& response, std::string_view name);

// Content-Length; 0 when absent or no number.
uint64_t ContentLength(const HttpResponse& response);

// Milliseconds since the epoch of an HTTP date ("Wed, 12 Oct 2009 17:50:00
// GMT") or of an ISO 8601 time in UTC ("2009-10-12T17:50:30.000Z"); nothing
// for any other text.
std::optional<int64_t> ParseHttpDateMs(std::string_view text);
std::optional<int64_t> ParseIso8601Ms(std::string_view text);

Outcome<ListObjectsResult> ReadListObjects(const HttpResponse& response);
// The upload id of an InitiateMultipartUploadResult.
Outcome<std::string> ReadUploadId(const HttpResponse& response);
// The ETag of a CompleteMultipartUploadResult.
Outcome<std::string> ReadCompletedETag(const HttpResponse& response);

// <CompleteMultipartUpload> with one <Part> per entry, in the order given.
std::string CompleteUploadXml(const std::vector<CompletedPart>& parts);

}  // namespace aws
