/*
 * Formats the rule-listing request as text holding only its path.
 */
#include "net/messages/access/ClientAccessMsgs.h"

#include <fmt/format.h>

std::string ListClientAccessMapMsg::ToStr() const { return fmt::format("path={}", path); }
