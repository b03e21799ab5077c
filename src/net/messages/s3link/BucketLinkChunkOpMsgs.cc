/*
 * Formats the chunk request and its answer as text; the request embeds ChunkS3Info::str, which
 * takes the bucket states from S3BucketInfo::StateStr.
 */
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"

#include <fmt/format.h>

std::string ChunkS3Info::str() const {
  return fmt::format("s3i=(buckets={} ons3={} link={} key={} strip={} etag={} s3size={}) s3off={}",
                     fmt::format("({}={} {})", buckets.bucket_id, buckets.StateStr(), buckets.backup_bucket_id), on_s3,
                     bucket_link_id, s3_key, strip_size, etag, s3_size, s3_offset);
}

namespace s3link {

// The dotted fields join two members: op 2 on entry "A" starts with "(op=2.A".
std::string BucketLinkChunkOpMsg::ToStr() const {
  return fmt::format("(op={}.{} s3i={} fsize={} idx={} osd={} upload={} put_bid={} partno={}.{} project_id={})", op,
                     entry_id, s3_info.str(), file_size, stripe_index, osd_id, upload_id, put_bucket_id, part_number,
                     part_target_count, project_id);
}

// reply_value and parts are not shown, so a check's yes and no can print alike.
std::string BucketLinkChunkOpRespMsg::ToStr() const {
  return fmt::format("(err={} msg={})", result, message_text);
}

}  // namespace s3link
