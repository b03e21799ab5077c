// The audit setting's event-list text, built from the API's values and read
// back from a server's answer.
#include "admin/LogAuditEvents.h"

#include <gtest/gtest.h>

namespace {

using PaskAgent::EventType;

// A 0 anywhere in the request yields the full constant, whatever its position. Otherwise every
// value puts one name in the text, joined by commas, and an unknown value still takes its place:
// {15, -1, 4} gives two empty names and then CLOSE_WRITE, hence ",,CLOSE_WRITE".
TEST(LogAuditEventsTest, TextOfTheRequestedEvents) {
  struct Case {
    const char* what;
    std::vector<int> events;
    std::string text;
  };
  const Case cases[] = {
      {"ALL among others stands for every event", {1, 0, 12}, kAllAuditEvents},
      {"ALL alone", {0}, kAllAuditEvents},
      {"ALL last still wins", {14, 2, 0}, kAllAuditEvents},
      {"the request's order is kept", {14, 1}, "MODS3,FLUSH"},
      {"the last value", {13, 14}, "MODINODE,MODS3"},
      {"a value naming no event adds an empty name", {1, 20}, "FLUSH,"},
      {"empty names in front too", {15, -1, 4}, ",,CLOSE_WRITE"},
      {"an empty list", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LogAuditEventsText(c.events), c.text) << c.what;
  EXPECT_EQ(std::string(kAllAuditEvents),
            "FLUSH,TRUNCATE,SETATTR,CLOSE_WRITE,CREATE,MKDIR,MKNOD,SYMLINK,RMDIR,UNLINK,HARDLINK,RENAME,MODINODE,MODS3");
}

// Reading drops empty pieces and the blanks around a name, but keeps a name it does not know, or
// one in another case, as ALL. "FLUSH, RENAME,,BOGUS" therefore gives three events, not four.
TEST(LogAuditEventsTest, EventsOfAnAnsweredText) {
  struct Case {
    const char* text;
    std::vector<EventType> events;
  };
  const Case cases[] = {
      {"FLUSH, RENAME,,BOGUS", {PaskAgent::FLUSH, PaskAgent::RENAME, PaskAgent::ALL}},
      {"MODS3,CLOSE_WRITE,", {PaskAgent::MODS3, PaskAgent::CLOSE_WRITE}},
      {"flush,Rename", {PaskAgent::ALL, PaskAgent::ALL}},
      {" HARDLINK\t", {PaskAgent::HARDLINK}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(LogAuditEventsOf(c.text), c.events) << c.text;
  // Every event's text reads back as the event.
  std::vector<EventType> all;
  // The vectors are compared by position, so the enum values must run without a gap in the order
  // of the names.
  for (int v = PaskAgent::FLUSH; v <= PaskAgent::MODS3; v++) all.push_back(static_cast<EventType>(v));
  EXPECT_EQ(LogAuditEventsOf(kAllAuditEvents), all);
}

}  // namespace
