// EntryInfo and EntryInfoWithDepth: golden wire forms, the log form's flag
// letters, and the generic checks over filled records.
#include <gtest/gtest.h>

#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

namespace {

// The owner 0x0102 has two different bytes, so its order on the wire is visible (02 01 00 00); in
// decimal it is the 258 of the log form. The strings of 4, 3 and 1 characters need different
// amounts of padding.
EntryInfo Sample() {
  EntryInfo info;
  info.owner_id = 0x0102;
  info.parent_entry_id = "root";
  info.entry_id = "1-A";
  info.file_name = "f";
  info.entry_type = EntryInfo::kTypeRegular;
  info.feature_flags = EntryInfo::kFlagMirrored;
  return info;
}

TEST(EntryInfoTest, GoldenWireForms) {
  struct Case {
    const char* what;
    EntryInfo info;
    const char* hex;
  };
  const Case cases[] = {
      // 4 + 4 + three empty padded strings of 8 + 4 + 2 = 38 bytes.
      {"empty strings", EntryInfo{},
       "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
       "00 00 00 00 00 00 00 00  00 00 00 00  00 00"},
      // "root" takes 12 bytes (4 + 4 + NUL + 3), "1-A" 8, "f" 8; owner after them.
      {"type and flags first, owner last", Sample(),
       "02 00 00 00 02 00 00 00  04 00 00 00 72 6F 6F 74 00 00 00 00  03 00 00 00 31 2D 41 00"
       "01 00 00 00 66 00 00 00  02 01 00 00  00 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(RecordCarrierMsg<EntryInfo>(c.info))), msgcheck::Hex(HexBytes(c.hex)))
        << c.what;
  }
  EntryInfoWithDepth deep;
  // Assigns only the EntryInfo part of deep, so depth is untouched and is set separately.
  static_cast<EntryInfo&>(deep) = Sample();
  deep.depth = 3;
  msgcheck::Bytes plain = msgcheck::Payload(RecordCarrierMsg<EntryInfo>(Sample()));
  msgcheck::Bytes with_depth = msgcheck::Payload(RecordCarrierMsg<EntryInfoWithDepth>(deep));
  // The depth follows the complete plain form, reserved bytes included, as a little-endian 32-bit
  // number. The sample's 42 bytes thus become 46.
  plain.insert(plain.end(), {3, 0, 0, 0});
  EXPECT_EQ(msgcheck::Hex(with_depth), msgcheck::Hex(plain));
}

TEST(EntryInfoTest, DecodesWhatItWritesAndRejectsEveryPrefix) {
  // Every strict prefix fails: the two reserved bytes after the owner too.
  EXPECT_TRUE(msgcheck::CheckMessage(RecordCarrierMsg<EntryInfo>(Sample())));
  // Empty strings still take 8 bytes each, so this 38-byte record has prefixes to reject as well.
  EXPECT_TRUE(msgcheck::CheckMessage(RecordCarrierMsg<EntryInfo>(EntryInfo{})));
  RecordCarrierMsg<EntryInfoWithDepth> deep;
  // Fills the record generically, so this case does not depend on values chosen by hand.
  FieldFiller filler;
  filler.Fill(deep);
  EXPECT_TRUE(msgcheck::CheckMessage(deep));

  RecordCarrierMsg<EntryInfo> back;
  msgcheck::Bytes bytes = msgcheck::Payload(RecordCarrierMsg<EntryInfo>(Sample()));
  ASSERT_TRUE(back.DecodePayload(bytes.data(), bytes.size()));
  EXPECT_EQ(back.record, Sample());
  EXPECT_TRUE(back.record.IsMirrored());
}

// A sender may put anything into the last two bytes: decoding has to step over them without
// checking them for zero or storing them.
TEST(EntryInfoTest, ReservedBytesAreSkippedWhateverTheyHold) {
  msgcheck::Bytes bytes = msgcheck::Payload(RecordCarrierMsg<EntryInfo>(Sample()));
  // The reserved bytes are the last two of the payload, directly after the owner. A field appended
  // to EntryInfo would shift them and make these indexes wrong.
  bytes[bytes.size() - 2] = '\x7f';
  bytes[bytes.size() - 1] = '\x01';
  RecordCarrierMsg<EntryInfo> back;
  ASSERT_TRUE(back.DecodePayload(bytes.data(), bytes.size()));
  // Equal to the untouched sample, so neither byte leaked into a field.
  EXPECT_EQ(back.record, Sample());
}

TEST(EntryInfoTest, LogFormShowsFlagLetters) {
  struct Case {
    uint32_t flags;
    const char* text;
  };
  // Bit 0x1 gives i, 0x2 gives m and 0x4 gives u, always in that order and directly after the type
  // number, so 0x5 prints as 2iu. A bit without a letter, such as 0x100, is left out of the text.
  const Case cases[] = {
      {0x0, "(owner=258 peid=root eid=1-A f=f type=2)"},
      {0x7, "(owner=258 peid=root eid=1-A f=f type=2imu)"},
      {0x5, "(owner=258 peid=root eid=1-A f=f type=2iu)"},
      {0x2 | 0x100, "(owner=258 peid=root eid=1-A f=f type=2m)"},
  };
  for (const Case& c : cases) {
    EntryInfo info = Sample();
    info.feature_flags = c.flags;
    EXPECT_EQ(info.str(), c.text) << std::hex << c.flags;
  }
}

}  // namespace
