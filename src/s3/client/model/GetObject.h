// GetObject: reads an object, or a byte range of it, into a sink the
// caller gives (a file at an offset, or a buffer of fixed length); the body
// is never held whole in memory.
#pragma once

#include <cstdint>
#include <string>

#include "s3/client/Outcome.h"
#include "s3/client/RequestControl.h"
#include "s3/client/ResponseSink.h"
#include "s3/client/model/Metadata.h"

namespace aws {

struct GetObjectRequest {
  std::string bucket;
  std::string key;
  // The Range header as sent ("bytes=0-99", "bytes=100-"); empty reads the
  // whole object.
  std::string range;
  // The object is read only while its ETag is this one (If-Match); empty
  // sets no condition.
  std::string if_match;
  // Where the body goes; a request without one is refused unsent.
  ResponseSink sink;
  // Cancels the request or follows its progress (RequestControl.h).
  RequestControl control;
};

struct GetObjectResult {
  // The bytes of the body (of the range, for a range request).
  uint64_t content_length = 0;
  // As the store sent it, double quotes included.
  std::string etag;
  // Milliseconds since the epoch; 0 when the store sent no date.
  int64_t last_modified_ms = 0;
  Metadata metadata;
  // Microseconds from the request's start to the first byte of the answer
  // and to its end (of the last attempt).
  int64_t first_byte_us = 0;
  int64_t total_us = 0;
};
using GetObjectOutcome = Outcome<GetObjectResult>;

}  // namespace aws
