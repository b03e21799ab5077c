/*
 * Builds the request's text form from its entry and file event.
 */
#include "net/messages/nsquery/EntryInfoMsgs.h"

#include <fmt/format.h>

std::string GetEntryInfoMsg::ToStr() const {
  return fmt::format("(ei={} fe={})", entry_info.Get().str(), file_event.str());
}
