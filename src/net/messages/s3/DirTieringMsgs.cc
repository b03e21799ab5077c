/*
 * Log text for two tiering requests; feature flags are omitted, so clearing prints like setting.
 */
#include "net/messages/s3/DirTieringMsgs.h"

#include <fmt/format.h>

std::string SetDirTieringMsg::ToStr() const {
  return fmt::format("ei={} tiering_id={} link={} mode={}", entry_info.Get().str(), tiering_id, link, mode);
}

std::string S3FlushTieringCfgMsg::ToStr() const {
  return fmt::format("tiering_id={}", tiering_id);
}
