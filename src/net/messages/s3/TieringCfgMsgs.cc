/*
 * Formats the tiering request for logs, printing tcfg even when op sends only tiering_id.
 */
#include "net/messages/s3/TieringCfgMsgs.h"

#include <fmt/format.h>

std::string S3TieringInfoMsg::ToStr() const {
  return fmt::format("op={} tiering_id={} tcfg={}", op, tiering_id, tcfg.Get().str());
}
