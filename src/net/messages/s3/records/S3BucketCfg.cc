/*
 * Gives a bucket configuration its log texts and its equality. The texts are no test of equality:
 * ToStr prints type and state, which the comparison skips, and leaves out the tuning values, which
 * it compares.
 */
#include "net/messages/s3/records/S3BucketCfg.h"

#include <fmt/format.h>

std::string S3BucketCfg::ToStr() const {
  // The secret key and the token never reach a log, not even their length.
  return fmt::format(
      "(host={} bucket={}.{} protocol={} uri={} access={} secret=*** token=*** region={} type={} state={} ver={})", host,
      bucket_id, bucket_name, protocol, uri, access, region, type, state, ver);
}

std::string S3BucketCfg::TuningStr() const {
  return fmt::format(
      "(is_valid={},sfile_size={},file_executor_nr={}sfile_buffer_size={},multi_executor_nr={}, "
      "client_max_connections={})",
      is_valid, sfile_size, file_executor_nr, sfile_buffer_size, multi_executor_nr, client_max_connections);
}

// Every field the hash reads (access, secret, bucket_id) must stay compared here, or equal records
// could hash differently. Since ver counts, records alike except for ver 1 and ver 2 are unequal.
bool S3BucketCfg::operator==(const S3BucketCfg& other) const {
  return bucket_id == other.bucket_id && host == other.host && bucket_name == other.bucket_name &&
         protocol == other.protocol && uri == other.uri && access == other.access && secret == other.secret &&
         token == other.token && region == other.region && is_valid == other.is_valid &&
         sfile_size == other.sfile_size && file_executor_nr == other.file_executor_nr &&
         sfile_buffer_size == other.sfile_buffer_size && multi_executor_nr == other.multi_executor_nr &&
         client_max_connections == other.client_max_connections && ver == other.ver;
}
