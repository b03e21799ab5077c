/*
 * Builds the text of the file request and its answer; op is not printed, so both operations look
 * alike.
 */
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"

#include <fmt/format.h>

namespace s3link {

std::string BucketLinkFileOpMsg::ToStr() const {
  return fmt::format("(pei={} f={})", parent_info.Get().str(), name);
}

std::string BucketLinkFileOpRespMsg::ToStr() const {
  return fmt::format("(err={} msg={})", result, message_text);
}

}  // namespace s3link
