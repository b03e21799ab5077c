/*
 * Builds the text of the link table request and answer; links appears as a count, without history
 * or total.
 */
#include "net/messages/s3link/BucketLinkOpMsgs.h"

#include <fmt/format.h>

namespace s3link {

std::string BucketLinkOpMsg::ToStr() const {
  return fmt::format("(op={} link={})", op.ToStr(), link.ToStr());
}

std::string BucketLinkOpRespMsg::ToStr() const {
  return fmt::format("(link={} err={} msg='{}' links={})", link_id, result, message_text, links.size());
}

}  // namespace s3link
