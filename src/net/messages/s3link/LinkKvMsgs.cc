/*
 * Builds the text of the key-value and ETag-refresh messages.
 */
#include "net/messages/s3link/LinkKvMsgs.h"

#include <fmt/format.h>

#include "common/toolkit/LormErr.h"

std::string LinkKvMsg::ToStr() const {
  return fmt::format("(op={} size={} key={} prefix={})", op, size, key, prefix);
}

// size counts the values, which travel only for kList, so a received delete answer shows 0.
std::string LinkKvRespMsg::ToStr() const {
  return fmt::format("(op={} result={} size={})", op, LormErrToStr(result), values.size());
}

std::string RefreshEtagMsg::ToStr() const {
  return fmt::format("(ei={} etag={} filesize={} full_path={})", entry_info.Get().str(), etag, file_size, full_path);
}

// The result prints as a number here, not by name as in LinkKvRespMsg.
std::string RefreshEtagRespMsg::ToStr() const {
  return fmt::format("result={} filesize={} new_etag={}", result, file_size, new_etag);
}
