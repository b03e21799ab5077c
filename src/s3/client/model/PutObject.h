// PutObject: stores one object from memory or from a range of a local file.
#pragma once

#include <string>

#include "s3/client/Outcome.h"
#include "s3/client/RequestBody.h"
#include "s3/client/model/Metadata.h"

namespace aws {

struct PutObjectRequest {
  std::string bucket;
  std::string key;
  // The object's bytes; its size is the request's content length.
  RequestBody body;
  // Sent when not empty.
  std::string content_type;
  Metadata metadata;
};

struct PutObjectResult {
  // As the store sent it, double quotes included.
  std::string etag;
};
using PutObjectOutcome = Outcome<PutObjectResult>;

}  // namespace aws
