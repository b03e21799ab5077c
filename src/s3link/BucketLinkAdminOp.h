// s3link::BucketLinkAdminOp: an administrative request on one link that the
// agent carries out itself (BucketLinkOps::AdminLink): listing the files
// below the link's root, or exporting one file of it without touching the
// link's state.
//
// Threading: a plain value, owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/messages/records/BucketLinkOp.h"

namespace s3link {

struct BucketLinkAdminOp {
  // Operation kAdmin with kAdminListFiles or kAdminExportFile.
  BucketLinkOp op{BucketLinkOp::kAdmin, 0};
  // Listing: the position inside the root directory's listing where the
  // scan starts, as the metadata server hands positions out (0: from the
  // start).
  int64_t offset = 0;
  // Listing: the most paths the answer holds.
  uint32_t count = 0;
  // Listing: the paths found (full paths). Export: the one file to export.
  std::vector<std::string> paths;
};

}  // namespace s3link
