/*
 * Formats an owner-lookup request as one text line, whether its path is borrowed or owned.
 */
#include "net/messages/nsquery/OwnerLookupMsgs.h"

#include <fmt/format.h>

std::string LocateOwnerMDSMsg::ToStr() const {
  return fmt::format("(path={} ei={} search_depth={} curr_depth={})", PathText(), entry.Get().str(), search_depth,
                     curr_depth);
}
