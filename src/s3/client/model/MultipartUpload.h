// The requests of a multipart upload: CreateMultipartUpload gives the
// upload id; UploadPart stores one part; CompleteMultipartUpload joins the
// parts into the object; AbortMultipartUpload drops the upload and its
// parts. Requests with an empty upload id are refused unsent: without one,
// a part upload would replace the object and an abort would delete it.
#pragma once

#include <string>
#include <vector>

#include "s3/client/Outcome.h"
#include "s3/client/RequestBody.h"
#include "s3/client/model/Metadata.h"

namespace aws {

struct CreateMultipartUploadRequest {
  std::string bucket;
  std::string key;
  // Sent when not empty.
  std::string content_type;
  Metadata metadata;
};
struct CreateMultipartUploadResult {
  std::string upload_id;
};
using CreateMultipartUploadOutcome = Outcome<CreateMultipartUploadResult>;

struct UploadPartRequest {
  std::string bucket;
  std::string key;
  // 1 to 10000.
  int part_number = 0;
  std::string upload_id;
  // The part's bytes; its size is the request's content length.
  RequestBody body;
  // The Base64 text of the MD5 digest of the part (Md5Base64); sent when
  // not empty, and then checked by the store.
  std::string content_md5;
};
struct UploadPartResult {
  // As the store sent it, double quotes included.
  std::string etag;
};
using UploadPartOutcome = Outcome<UploadPartResult>;

struct CompletedPart {
  int part_number = 0;
  // As UploadPart returned it.
  std::string etag;
};

struct CompleteMultipartUploadRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
  // Sent in the order given.
  std::vector<CompletedPart> parts;
};
struct CompleteMultipartUploadResult {
  // The new object's ETag as the store sent it, double quotes included.
  std::string etag;
};
// A 200 answer whose body is an <Error> is that error.
using CompleteMultipartUploadOutcome = Outcome<CompleteMultipartUploadResult>;

struct AbortMultipartUploadRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
};
using AbortMultipartUploadOutcome = Outcome<NoResult>;

}  // namespace aws
