/*
 * Renders the get and listing records as one line of text through fmt; in GetStr, off is the local
 * offset, not the object's.
 */
#include "s3/S3IORecords.h"

#include <fmt/format.h>

namespace tiering {

std::string Context::GetStr(uint32_t bucket_id, bool single) const {
  return fmt::format("(localf={} s3key={} bid={} sizehint={} off={} len={} single={}", local_path, key, bucket_id,
                     size_hint, local_offset, length, single);
}

std::string ListObjectsContext::ToStr() const {
  return fmt::format("(bcfg={} prefix={} marker={} batch={})", bucket_cfg.ToStr(), prefix, marker, batch);
}

}  // namespace tiering
