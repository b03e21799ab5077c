/*
 * Renders a tiering configuration as one line of text, leaving out spare and the in-memory marks.
 */
#include "net/messages/s3/records/S3TieringCfg.h"

#include <fmt/format.h>

std::string S3TieringCfg::str() const {
  // With ids 5 and 7 and default states this gives "(5=up/clean 7)".
  std::string bucket_text = fmt::format("({}={} {})", buckets.bucket_id, buckets.StateStr(), buckets.backup_bucket_id);
  return fmt::format(
      "(tid={} default={} backup={} eid={} path={} buckets={} cold={} timer={} policy={} nr_threads_s3_put={} "
      "nr_threads_s3_scan={})",
      tid, buckets.bucket_id, buckets.backup_bucket_id, eid, path, bucket_text, cold, timer, policy, nr_threads_s3_put,
      nr_threads_s3_scan);
}
