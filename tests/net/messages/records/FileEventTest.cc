// FileEvent: which optional fields its two switches put on the wire, golden
// bytes, and the generic checks over each shape.
#include <gtest/gtest.h>

#include "net/messages/records/FileEvent.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

namespace {

// Fills target_path and the caller fields even when they are switched off, so the golden bytes
// prove that has_target and the kCallerFields bit alone decide what is written.
FileEvent Event(uint32_t type, bool has_target) {
  FileEvent ev;
  ev.type = type;
  ev.path = "/a";
  ev.has_target = has_target;
  ev.target_path = "/b";
  ev.uid = "0";
  ev.gid = "1";
  ev.caller_info = "c";
  ev.pid = 9;
  return ev;
}

// One event shape with its expected bytes; the table is shared by the golden and the round-trip
// test.
struct Case {
  const char* what;
  FileEvent event;
  const char* hex;
};

// Strings here are a 32-bit length, the characters and a NUL, with no padding: "/a" takes 7 bytes.
// The caller bit shows up as the third byte of the type, as in 09 00 01 00, and the has_target
// byte is present in every shape.
const Case kCases[] = {
    {"no target on the wire whatever target_path holds", Event(FileEvent::kMkDir, false),
     "05 00 00 00  02 00 00 00 2F 61 00  00"},
    {"target", Event(FileEvent::kRename, true), "0B 00 00 00  02 00 00 00 2F 61 00  01  02 00 00 00 2F 62 00"},
    {"caller fields, pid last", Event(FileEvent::kUnlink | FileEvent::kCallerFields, false),
     "09 00 01 00  02 00 00 00 2F 61 00  00  01 00 00 00 30 00  01 00 00 00 31 00  01 00 00 00 63 00  09 00 00 00"},
    {"target and caller fields", Event(FileEvent::kRename | FileEvent::kCallerFields, true),
     "0B 00 01 00  02 00 00 00 2F 61 00  01  02 00 00 00 2F 62 00  01 00 00 00 30 00  01 00 00 00 31 00"
     "01 00 00 00 63 00  09 00 00 00"},
};

TEST(FileEventTest, GoldenWireForms) {
  for (const Case& c : kCases) {
    EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(RecordCarrierMsg<FileEvent>(c.event))), msgcheck::Hex(HexBytes(c.hex)))
        << c.what;
  }
}

// Each shape ends in a different field, so cutting bytes off the end tests a different last read
// each time.
TEST(FileEventTest, EveryShapeRoundTripsAndRejectsPrefixes) {
  for (const Case& c : kCases) {
    EXPECT_TRUE(msgcheck::CheckMessage(RecordCarrierMsg<FileEvent>(c.event))) << c.what;
  }
}

TEST(FileEventTest, AbsentFieldsKeepTheirValueAndAnyNonZeroByteIsATarget) {
  // The target byte is 2 and the type lacks the caller bit, so the payload ends after "/b".
  std::vector<char> bytes = HexBytes("0B 00 00 00  02 00 00 00 2F 61 00  02  02 00 00 00 2F 62 00");
  RecordCarrierMsg<FileEvent> back;
  ASSERT_TRUE(back.DecodePayload(bytes.data(), bytes.size()));
  EXPECT_TRUE(back.record.has_target);
  EXPECT_EQ(back.record.target_path, "/b");
  // uid and pid keep what the fresh record held; decoding must not try to read them past the end.
  EXPECT_EQ(back.record.uid, "");
  EXPECT_EQ(back.record.pid, 0u);
}

// The event's type, target and caller_info do not appear in the text, although all of them are set
// here.
TEST(FileEventTest, LogForm) {
  EXPECT_EQ(Event(FileEvent::kRename | FileEvent::kCallerFields, true).str(), "(path=/a pid=9 uid=0 gid=1)");
}

}  // namespace
