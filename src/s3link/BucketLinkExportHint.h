// s3link::BucketLinkExportHint: how an export job runs. The link loop runs
// whole-link jobs (false, false, true); the administrative single-file
// export asks for one file without upload and without state changes.
#pragma once

#include <string>

namespace s3link {

struct BucketLinkExportHint {
  // Export the one file `file_path` instead of walking the tree.
  bool single_file = false;
  // Do not upload; only clean the file and record its S3 layer.
  bool skip_upload = false;
  // Check ownership and move the link through Exporting to Exported, with
  // its history.
  bool change_state = true;
  std::string file_path;
};

}  // namespace s3link
