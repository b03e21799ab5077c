/*
 * Formats the bucket request for logs, printing cfg even when op sends only bucket_id.
 */
#include "net/messages/s3/S3InfoMsgs.h"

#include <fmt/format.h>

std::string S3BucketInfoMsg::ToStr() const {
  return fmt::format("op={} bucket_id={} cfg={}", op, bucket_id, cfg.Get().ToStr());
}
