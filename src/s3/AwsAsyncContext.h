// AwsAsyncContext: the caller context of every multipart transfer an S3
// I/O object starts: the owner ids of that object, which the upload
// progress callback hands to the process-wide abort predicate.
//
// Threading: immutable.
#pragma once

#include <cstdint>

#include "s3/client/transfer/AsyncCallerContext.h"

class AwsAsyncContext : public aws::AsyncCallerContext {
 public:
  AwsAsyncContext(uint16_t osd, uint16_t second) : osd_id(osd), second_id(second) {}

  const uint16_t osd_id;
  const uint16_t second_id;
};
