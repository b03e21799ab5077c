/*
 * Converts between event values and their comma-separated names through one table, whose index is
 * the event value.
 */
#include "admin/LogAuditEvents.h"

#include <iterator>

#include "common/toolkit/StringTk.h"

namespace {

// Indexed by EventType value.
constexpr const char* kEventNames[] = {"ALL",    "FLUSH",  "TRUNCATE", "SETATTR",  "CLOSE_WRITE",
                                       "CREATE", "MKDIR",  "MKNOD",    "SYMLINK",  "RMDIR",
                                       "UNLINK", "HARDLINK", "RENAME", "MODINODE", "MODS3"};
constexpr int kEventCount = static_cast<int>(std::size(kEventNames));
// Breaks the build when the enum's highest value and the table drift apart, which would shift or
// lose names.
static_assert(kEventCount == PaskAgent::EventType_MAX + 1);

}  // namespace

std::string LogAuditEventsText(const std::vector<int>& events) {
  std::string text;
  for (size_t i = 0; i < events.size(); i++) {
    const int event = events[i];
    if (event == PaskAgent::ALL) return kAllAuditEvents;
    // The comma depends on the position, not on the text so far: {99, 1} gives ",FLUSH".
    if (i > 0) text += ',';
    if (event > 0 && event < kEventCount) text += kEventNames[event];
  }
  return text;
}

std::vector<PaskAgent::EventType> LogAuditEventsOf(const std::string& text) {
  std::vector<std::string> items;
  StringTk::explode(text, ',', &items);
  std::vector<PaskAgent::EventType> events;
  for (const std::string& item : items) {
    const std::string name = StringTk::trim(item);
    // ALL is the fallback: the search starts at 1, so the word "ALL" matches nothing and keeps
    // this value too.
    PaskAgent::EventType event = PaskAgent::ALL;
    for (int value = 1; value < kEventCount; value++)
      if (name == kEventNames[value]) event = static_cast<PaskAgent::EventType>(value);
    events.push_back(event);
  }
  return events;
}
