// What the audit log shows of a FileEvent decoded from the wire.
#include "net/messages/records/FileEventAudit.h"

#include <gtest/gtest.h>

#include "common/toolkit/Logger.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/msg/HexBytes.h"
#include "support/TempDir.h"

namespace {

timespec FixedClock() { return timespec{1700000000, 5}; }
size_t FixedLocalTime(unsigned long, char* buffer, unsigned long size) {
  return static_cast<size_t>(snprintf(buffer, size, "Nov14 22:13:20"));
}

TEST(FileEventAuditTest, CallerFieldsShownOnlyBehindTheirBit) {
  // UNLINK of /a with the caller fields uid "0", gid "1", command "c" and
  // pid 0xFFFFFFFF, which the line shows signed.
  std::vector<char> bytes = HexBytes(
      "09 00 01 00  02 00 00 00 2F 61 00  00  01 00 00 00 30 00  01 00 00 00 31 00  01 00 00 00 63 00"
      "FF FF FF FF");
  RecordCarrierMsg<FileEvent> wire;
  ASSERT_TRUE(wire.DecodePayload(bytes.data(), bytes.size()));
  FileEvent plain = wire.record;
  plain.type = FileEvent::kUnlink;

  TempDir dir;
  std::string path = dir.File("audit.log");
  {
    Logger logger(3, "", FixedClock, FixedLocalTime);
    logger.UpdateLogAuditVec("UNLINK", path, [](const std::string&) { return false; });
    logger.SetLogAuditNodeID(3);
    logger.WriteAuditLine(AuditEventOf(wire.record), wire.record.path.c_str());
    logger.WriteAuditLine(AuditEventOf(plain), plain.path.c_str());
  }
  EXPECT_EQ(ReadWholeFile(path),
            "[mds_id:3] [Nov14 22:13:20.000000005] event=UNLINK, /a, uid=0, gid=1, comm=c, pid=-1\n"
            "[mds_id:3] [Nov14 22:13:20.000000005] event=UNLINK, /a\n");
}

}  // namespace
