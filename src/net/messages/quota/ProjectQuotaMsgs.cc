/*
 * Renders the listing request as text, including fields its query type leaves unsent.
 */
#include "net/messages/quota/ProjectQuotaMsgs.h"

#include <fmt/format.h>

std::string ListProjectQuotaInfoMsg::ToStr() const {
  return fmt::format("ei=(cnt={} time={} nid={}) query_type={} mnt_path={}", cnt, time, nid, query_type, mnt_path);
}
