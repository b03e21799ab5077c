// Golden payloads of the namespace-change requests under the flags that
// select their fields, their mirrored forms, what decoding fills and
// borrows, and the log forms.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MakeFileSystemMsg.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nschange/RenameMsg.h"
#include "net/messages/nschange/RenameRespMsg.h"
#include "net/messages/nschange/SetAttrMsg.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/msg/FieldText.h"

namespace {

// The three strings differ from each other so that a swapped pair of fields changes the golden
// bytes.
EntryInfo Parent() {
  EntryInfo ei;
  ei.entry_type = EntryInfo::kTypeDirectory;
  ei.parent_entry_id = "p";
  ei.entry_id = "e";
  ei.file_name = "n";
  ei.owner_id = 5;
  return ei;
}
// Parent()'s 38 bytes: type, flags, three one-letter strings of 8 bytes,
// owner, two reserved bytes.
const std::string kParentHex = "01000000 00000000 01000000 7000 0000 01000000 6500 0000 01000000 6E00 0000 05000000 0000";
// The name "d" padded to 8 bytes.
const std::string kNameHex = "01000000 6400 0000";
// Total size and count of an empty collection; the size includes these 8 bytes themselves.
const std::string kNoNodesHex = "08000000 00000000";

FileEvent Event(uint32_t type, const std::string& path) {
  FileEvent fe;
  fe.type = type;
  fe.path = path;
  return fe;
}
// Event(type, "/d").
std::string EventHex(uint32_t type) {
  // Only the low byte of the little-endian type word is printed from the argument, so this works
  // for types up to 0xFF; a larger one would print extra digits and shift the rest.
  char buf[16];
  snprintf(buf, sizeof buf, "%02X000000", type);
  return std::string(buf) + " 02000000 2F6400 00";
}

size_t Size(const NetMessage& msg) { return msgcheck::Payload(msg).size(); }
// Counts bytes, not hex digits, so it can be added to field sizes and compared with Size().
size_t HexLen(const std::string& hex) { return HexBytes(hex).size(); }

// The message borrows the parent and the node list through pointers. Both are declared before
// msg_, so they are built first and destroyed last, and a test that changes them afterwards
// changes what msg_ encodes.
class MkDirMsgTest : public testing::Test {
 protected:
  MkDirMsgTest() {
    msg_.uid = 0x10;
    msg_.gid = 0x20;
    // Directory type bit 0x4000 plus permissions 0755 (0x1ED); the log form prints the sum in
    // decimal as 16877.
    msg_.mode = 0x41ED;
    msg_.parent_info.ref = &parent_;
    msg_.name = StrView::Of("d");
    msg_.preferred_nodes.ref = &nodes_;
    msg_.file_event = Event(FileEvent::kMkDir, "/d");
    msg_.casefold = true;
    msg_.bucket_link_id = 9;
    msg_.flag10_value = 0x77;
  }

  EntryInfo parent_ = Parent();
  std::list<uint16_t> nodes_;
  MkDirMsg msg_;
};

TEST_F(MkDirMsgTest, FieldsByFeatureFlags) {
  const std::string head = "10000000 20000000";
  const std::string tail = "ED410000 00000000" + kParentHex + kNameHex + kNoNodesHex;
  struct Case {
    uint16_t flags;
    std::string hex;
  };
  // Bit 0x20 puts the casefold byte, and 0x10 an 8-byte value, between gid and mode. Bit 0x4
  // appends the event and 0x100 the link id, which follows the node list directly when there is no
  // event, as under 0x140. Bits 0x8 and 0x80 add nothing here.
  const Case cases[] = {
      {0x44, head + tail + EventHex(5)},
      {0x64, head + "01" + tail + EventHex(5)},
      {0x40, head + tail},
      {0x4C, head + tail + EventHex(5)},  // nanoseconds matter only in the mirrored form
      {0x54, head + "7700000000000000" + tail + EventHex(5)},
      {0x1C4, head + tail + EventHex(5) + "09000000"},
      {0x140, head + tail + "09000000"},
  };
  for (const Case& c : cases) {
    msg_.feature_flags = c.flags;
    EXPECT_EQ(PayloadHex(msg_), GoldenHex(c.hex)) << "flags " << std::hex << c.flags;
  }
}

TEST_F(MkDirMsgTest, PreferredNodesCollection) {
  msg_.feature_flags = 0x40;
  size_t empty = Size(msg_);
  // The message sees this assignment through its pointer. Two 2-byte ids add 4 bytes, and the
  // collection's total goes from 8 to 0x0C.
  nodes_ = {1, 2};
  EXPECT_EQ(Size(msg_), empty + 4);
  EXPECT_NE(PayloadHex(msg_).find(GoldenHex("0C000000 02000000 0100 0200")), std::string::npos);
}

TEST_F(MkDirMsgTest, MirroredFormAddsEntryAndTimesBeforeTheName) {
  msg_.feature_flags = 0x44;
  size_t plain = Size(msg_);
  msg_.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msg_.new_entry_info.ref = &parent_;
  msg_.timestamps.times[0] = {1, 2};
  // The extra bytes are the new entry (38), four times of 8 bytes each (32) and the trailer (5).
  // With 0x8 each time also carries nanoseconds, which doubles 32 to 64.
  EXPECT_EQ(Size(msg_), plain + 38 + 32 + 5);
  msg_.feature_flags = 0x4C;
  EXPECT_EQ(Size(msg_), plain + 38 + 64 + 5);
  std::string hex = PayloadHex(msg_);
  // After seconds 1 and nanoseconds 2 of the first time, the other three times are six zero values
  // of 16 hex digits each. Ending the pattern with the name pins the times directly before it.
  std::string times = GoldenHex(kParentHex + "0100000000000000 0200000000000000" + std::string(6 * 16, '0') + kNameHex);
  EXPECT_NE(hex.find(times), std::string::npos) << hex;
  EXPECT_TRUE(msgcheck::CheckMessage(msg_));
}

TEST_F(MkDirMsgTest, DecodingFillsOwnRecordsAndViewsTheName) {
  msg_.feature_flags = 0x44;
  nodes_ = {7};
  MkDirMsg got;
  msgcheck::Block block;
  ASSERT_TRUE(DecodeOwnPayload(msg_, got, block));
  EXPECT_EQ(got.parent_info.ref, &got.parent_info.own);
  EXPECT_EQ(got.parent_info.Get(), parent_);
  EXPECT_EQ(got.preferred_nodes.Items(), nodes_);
  EXPECT_EQ(got.name.View(), "d");
  // The decoded name points into the payload block instead of holding a copy, so the block has to
  // stay alive for as long as the name is read.
  EXPECT_GE(got.name.data, block.get());
  EXPECT_EQ(got.file_event, msg_.file_event);
}

// Flags do not gate the text: the event is shown although this test sets no feature flags. The
// casefold, link id and node list values are not shown.
TEST_F(MkDirMsgTest, LogForm) {
  EXPECT_EQ(msg_.ToStr(),
            "(name=d fe=(path=/d pid=0 uid= gid=) pei=(owner=5 peid=p eid=e f=n type=1) u=16 g=32 m=16877 umask=0)");
}

// One layout serves the three answer types used here: a 4-byte result, then the entry.
TEST(EntryResultRespMsgTest, ResultAndEntry) {
  MkDirRespMsg resp;
  resp.result = 7;
  resp.entry_info = Parent();
  EXPECT_EQ(PayloadHex(resp), GoldenHex("07000000" + kParentHex));
  GoldenDecode decode;
  MkFileWithPatternRespMsg got;
  ASSERT_TRUE(decode(got, 0, "00000000" + kParentHex));
  EXPECT_EQ(got.entry_info, Parent());
  MkLocalDirRespMsg cut;
  // Dropping four hex digits removes just the two reserved bytes at the end of the entry. The
  // named fields are all still there, yet the decode fails, so the reserved bytes are required.
  EXPECT_FALSE(decode(cut, 0, "00000000" + kParentHex.substr(0, kParentHex.size() - 4))) << "cut inside the entry";
}

// As in the mkdir fixture, the message points at members declared before it. The pattern has chunk
// size 0x10000, default count 4 and the single target 3; its 28 bytes are 14 of head, 4 for the
// count and a 10-byte collection.
class MkFileWithPatternMsgTest : public testing::Test {
 protected:
  MkFileWithPatternMsgTest() : pattern_(0x10000, 1, 4) {
    pattern_.MutableStripeOsds() = {3};
    msg_.parent_info.ref = &parent_;
    msg_.pattern.ref = &pattern_;
    msg_.name = StrView::Of("d");
    msg_.object_key = "key";
    msg_.bucket_link_id = 6;
    msg_.object_size = 0x123;
    msg_.list_marker = "";
    msg_.file_event = Event(FileEvent::kCreateFile, "/d");
    msg_.full_path = "/d";
  }

  EntryInfo parent_ = Parent();
  Raid0Pattern pattern_;
  MkFileWithPatternMsg msg_;
};

// uid, gid, mode, mask 0; the parent; the name; the 28-byte Raid0 pattern;
// "key" (8 bytes); link id; the size, unaligned.
const std::string kFileHead = "00000000 00000000 00000000 00000000" + kParentHex + kNameHex +
                              "1C000000 01000000 00000100 0100 04000000 0A000000 01000000 0300" +
                              "03000000 6B657900 06000000 2301000000000000";

TEST_F(MkFileWithPatternMsgTest, FieldsByFeatureFlags) {
  struct Case {
    uint16_t flags;
    std::string hex;
  };
  // 0x1F differs from 0x19 by bits 0x2 and 0x4, which change no byte. Bit 0x20 appends the full
  // path after the event, and with no flags the payload ends at the object size.
  const Case cases[] = {
      {0x19, kFileHead + "00000000 00" + EventHex(4)},
      {0x1F, kFileHead + "00000000 00" + EventHex(4)},
      {0x39, kFileHead + "00000000 00" + EventHex(4) + "02000000 2F6400"},
      {0x0, kFileHead},
  };
  for (const Case& c : cases) {
    msg_.feature_flags = c.flags;
    EXPECT_EQ(PayloadHex(msg_), GoldenHex(c.hex)) << "flags " << std::hex << c.flags;
  }
}

TEST_F(MkFileWithPatternMsgTest, DecodingOwnsThePattern) {
  msg_.feature_flags = 0x39;
  MkFileWithPatternMsg got;
  msgcheck::Block block;
  ASSERT_TRUE(DecodeOwnPayload(msg_, got, block));
  ASSERT_NE(got.pattern.own, nullptr);
  // After decoding, the pointer that readers follow leads to the message's own pattern, not to the
  // sender's pattern_.
  EXPECT_EQ(got.pattern.ref, got.pattern.own.get());
  EXPECT_EQ(got.pattern.own->type(), StripePatternType::Raid0);
  EXPECT_EQ(got.pattern.own->chunk_size(), 0x10000u);
  EXPECT_EQ(got.pattern.own->ImmutableStripeOsds(), std::vector<uint16_t>{3});
  EXPECT_EQ(got.full_path, "/d");
  EXPECT_TRUE(msgcheck::CheckMessage(msg_));

  GoldenDecode decode;
  // Flags 0 make kFileHead a complete payload, so the zeroed chunk size is the only reason to
  // fail. The message is reused on purpose: the pattern from the earlier successful decode must be
  // gone afterwards, not left in place.
  std::string zero_chunk = kFileHead;
  const std::string chunk = "1C000000 01000000 00000100";
  zero_chunk.replace(zero_chunk.find(chunk), chunk.size(), "1C000000 01000000 00000000");
  EXPECT_FALSE(decode(got, 0, zero_chunk)) << "a pattern that cannot be read fails the decode";
  EXPECT_EQ(got.pattern.own, nullptr);
}

TEST_F(MkFileWithPatternMsgTest, LogForm) {
  msg_.list_marker = "m";
  // The s3 part joins link id, key, object size in decimal (0x123 is 291) and list marker with
  // dots.
  EXPECT_EQ(msg_.ToStr(), "(name=d uid=0 gid=0 mode=0 mask=0 pei=(owner=5 peid=p eid=e f=n type=1) s3=6.key.291.m)");
}

// Bits 0x4, 0x8 and 0x10 put values of 8, 8 and 4 bytes in front of the parent, in that order.
// Mirroring adds 32 bytes of times, or 64 with nanoseconds, and the 5-byte trailer: 46 + 64 + 5 =
// 115 for the larger form.
TEST(RmDirMsgTest, FieldsByFlagsAndMirroredForm) {
  EntryInfo parent = Parent();
  RmDirMsg msg;
  msg.parent_info.ref = &parent;
  msg.name = "d";
  msg.flag04_value = 4;
  msg.flag08_value = 8;
  msg.flag10_value = 0x10;
  const std::string plain = kParentHex + kNameHex;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(plain));
  msg.feature_flags = RmDirMsg::kFsClientRequest;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(plain));
  msg.feature_flags = 0x1C;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("0400000000000000 0800000000000000 10000000" + plain));

  msg.feature_flags = 0;
  msg.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  EXPECT_EQ(Size(msg), HexLen(plain) + 32 + 5);
  msg.feature_flags = RmDirMsg::kTimesWithNanos;
  EXPECT_EQ(Size(msg), 38 + 8 + 64 + 5u);
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  EXPECT_EQ(msg.ToStr(), "name=d fe=(path= pid=0 uid= gid=) pei=(owner=5 peid=p eid=e f=n type=1)");
}

TEST(UnlinkFileMsgTest, FieldsByFlagsAndMirroredForm) {
  EntryInfo parent = Parent();
  UnlinkFileMsg msg;
  msg.parent_info.ref = &parent;
  msg.name = "d";
  msg.file_event = Event(FileEvent::kUnlink, "/d");
  msg.flag40_value = 0x40;
  msg.flag80_value = 0x80;
  const std::string plain = kParentHex + kNameHex + EventHex(9);
  // 0xD9 includes 0x40 and 0x80, yet their values are not written: they travel only in the
  // mirrored form, as the 0xD3 case further down shows.
  for (uint16_t flags : {0x11, 0x19, 0xD9}) {
    msg.feature_flags = flags;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(plain)) << "flags " << std::hex << flags;
  }
  msg.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msg.entry_info = Parent();
  msg.feature_flags = 0x11;
  // Mirroring adds two sets of times around the size of one entry, plus the trailer: 58 + 32 + 38
  // + 32 + 5 = 165. Bit 0x2 widens both sets to 64 bytes.
  EXPECT_EQ(Size(msg), HexLen(plain) + 32 + 38 + 32 + 5);
  msg.feature_flags = 0x13;
  EXPECT_EQ(Size(msg), HexLen(plain) + 64 + 38 + 64 + 5);
  msg.feature_flags = 0xD3;
  EXPECT_EQ(Size(msg), HexLen(plain) + 64 + 38 + 64 + 4 + 8 + 5);
  std::string hex = PayloadHex(msg);
  // The hex text uses three characters per byte, so this cuts out the last 17 bytes: the 4-byte
  // value, the 8-byte value and the 5-byte trailer.
  EXPECT_EQ(hex.substr(hex.size() - 3 * 17), GoldenHex("40000000 8000000000000000 00 00000000"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
}

TEST(SetAttrMsgTest, AttributePartWithAndWithoutNanoseconds) {
  EntryInfo entry = Parent();
  SetAttrMsg msg;
  msg.entry_info.ref = &entry;
  // Only the uid is marked valid, yet mode, times and gid are all encoded; the mask tells the
  // receiver what counts and does not shorten the payload.
  msg.valid_attrs = SetAttrMsg::kAttrUid;
  msg.mode = 0x41ED;
  msg.mtime = {1, 2};
  msg.atime = {3, 4};
  msg.uid = 7;
  msg.gid = 8;
  msg.feature_flags = SetAttrMsg::kAgentRequest;
  EXPECT_EQ(PayloadHex(msg),
            GoldenHex("02000000 ED410000 0100000000000000 0300000000000000 07000000 08000000" + kParentHex));
  msg.feature_flags = 0x18;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("02000000 ED410000 0100000000000000 0200000000000000 0300000000000000 "
                                       "0400000000000000 07000000 08000000" +
                                       kParentHex));

  GoldenDecode decode;
  SetAttrMsg got;
  // A value the 0x10 payload does not carry, preset so that "left untouched" can be told from "set
  // to zero". A reused message therefore keeps old nanoseconds.
  got.mtime.nsec = 99;
  ASSERT_TRUE(decode(got, 0x10, "02000000 ED410000 0500000000000000 0600000000000000 07000000 08000000" + kParentHex));
  EXPECT_EQ(got.mtime, (WireTime{5, 99})) << "without 0x8 the nanoseconds keep their value";
  EXPECT_EQ(got.entry_info.Get(), Parent());
}

TEST(SetAttrMsgTest, MirroredTimesSitBetweenEntryAndEvent) {
  EntryInfo entry = Parent();
  SetAttrMsg msg;
  msg.entry_info.ref = &entry;
  msg.file_event = Event(FileEvent::kMkDir, "/d");
  msg.feature_flags = SetAttrMsg::kWithFileEvent | SetAttrMsg::kWithNanos;
  msg.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  // Nanoseconds of the fourth time are the last of eight 8-byte values, so seven zero values come
  // before 0x0F. Only the end of the payload is compared, from the entry through times and event
  // to the trailer.
  msg.timestamps.times[3].nsec = 0x0F;
  std::string hex = PayloadHex(msg);
  std::string want = GoldenHex(kParentHex + std::string(7 * 16, '0') + "0F00000000000000" + EventHex(5) + "00 00000000");
  EXPECT_EQ(hex.substr(hex.size() - want.size()), want);
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  EXPECT_EQ(msg.ToStr(), "ei=(owner=5 peid=p eid=e f=n type=1) fe=(path=/d pid=0 uid= gid=) valid_attrs=0");
}

TEST(SetAttrMsgTest, TypeBitsOfEachEntryType) {
  // Indexed by entry type: 1 is a directory and 2 a regular file, with the usual POSIX file type
  // bits. Types 0 and 8 lie outside the known range and give no bits. The loop bound has to match
  // the table's nine values.
  const int32_t bits[] = {0, 0x4000, 0x8000, 0xA000, 0x6000, 0x2000, 0x1000, 0xC000, 0};
  for (uint32_t type = 0; type < 9; ++type) EXPECT_EQ(SetAttrMsg::TypeBits(type), bits[type]) << type;
}

TEST(SetDirPatternMsgTest, PatternThenOptionalUid) {
  EntryInfo dir = Parent();
  ECPattern pattern(0x10000, 2, 3);
  // Three targets, matching the two data blocks and one parity block set next.
  pattern.MutableStripeOsds() = {1, 2, 3};
  pattern.ec_data_blocks = 2;
  pattern.ec_parity_blocks = 1;
  SetDirPatternMsg msg;
  msg.entry_info.ref = &dir;
  msg.pattern.ref = &pattern;
  msg.uid = 0x33;
  // 14 head bytes, default count, the 14-byte collection, four EC words: 48.
  const std::string record = "30000000 04000000 00000100 0200 03000000 0E000000 03000000 0100 0200 0300 "
                             "02000000 01000000 00000100 00000000";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kParentHex + record));
  msg.feature_flags = SetDirPatternMsg::kWithUid;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kParentHex + record + "33000000"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  EXPECT_EQ(msg.ToStr(), "(uid=51 ei=(owner=5 peid=p eid=e f=n type=1))");
  // The log form above leaves the pattern out; this one prints the fields in wire order, with uid
  // 0x33 as 51.
  EXPECT_EQ(FieldsToStr(msg), "((1 0 p e n 5)) (4 65536 2 3 [1 2 3]) 51") << "the generic text form shows the pattern";
}

TEST(MakeFileSystemMsgTest, GoldenAndShortPayloads) {
  MakeFileSystemMsg msg;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("02000000 00"));
  EXPECT_EQ(msg.ToStr(), "NoMsgDetails");
  GoldenDecode decode;
  MakeFileSystemMsg got;
  ASSERT_TRUE(decode(got, 0, "03000000 05"));
  EXPECT_TRUE(got.mkfs_flag) << "any non-zero byte is true";
  // Three bytes cannot hold the 4-byte parameter. The failed read leaves 0 and false, neither the
  // 3 and true of the previous decode nor the default parameter 2.
  EXPECT_FALSE(decode(got, 0, "030000"));
  EXPECT_EQ(got.mkfs_param, 0);
  EXPECT_FALSE(got.mkfs_flag);
  // Here the parameter fits but the flag byte is missing, which still fails the decode.
  EXPECT_FALSE(decode(got, 0, "03000000"));
  EXPECT_FALSE(got.mkfs_flag);
}

// Optional fields get non-zero values up front, so each test only picks flags and any field
// written without its flag shows up in the bytes. The two entries are borrowed and outlive msg_
// because they are declared first.
class RenameMsgTest : public testing::Test {
 protected:
  RenameMsgTest() {
    to_.entry_id = "t";
    msg_.entry_type = EntryInfo::kTypeRegular;
    msg_.from_info.ref = &from_;
    msg_.to_info.ref = &to_;
    msg_.old_name = "a";
    msg_.new_name = "b";
    msg_.file_event = Event(FileEvent::kRename, "/d");
    msg_.file_event.has_target = true;
    msg_.file_event.target_path = "/s";
    msg_.flag04_value = 4;
    msg_.time_map = {{1, {{2, 3}}}};
    msg_.group08.byte_value = 8;
    msg_.group08.words[2] = 9;
    msg_.group08.longs[0] = 10;
    msg_.group10.word = 0x10;
    msg_.group10.bytes = {1, 2, 3};
    msg_.flag80_value = 0x80;
    msg_.flag400_value = 0x400;
  }

  EntryInfo from_ = Parent();
  EntryInfo to_ = Parent();
  RenameMsg msg_;
};

// The target's parent differs from the source's only in its entry id "t".
const std::string kToHex = "01000000 00000000 01000000 7000 0000 01000000 7400 0000 01000000 6E00 0000 05000000 0000";
// "a" and "b", each padded to 8 bytes.
const std::string kNamesHex = "01000000 6100 0000 01000000 6200 0000";
// Event(11, "/d") with the target "/s".
const std::string kRenameEventHex = "0B000000 02000000 2F6400 01 02000000 2F7300";

TEST_F(RenameMsgTest, AgentFormIsTypeEntriesNamesAndEvent) {
  msg_.feature_flags = RenameMsg::kWithFileEvent | RenameMsg::kAgentRequest;
  const std::string base = "02000000" + kParentHex + kToHex + kNamesHex;
  EXPECT_EQ(PayloadHex(msg_), GoldenHex(base + kRenameEventHex));
  // Dropping the event flag removes the event from the payload, but the log form below still
  // prints it.
  msg_.feature_flags = RenameMsg::kAgentRequest | 0x300;
  EXPECT_EQ(PayloadHex(msg_), GoldenHex(base)) << "0x20, 0x100 and 0x200 switch no field";
  EXPECT_TRUE(msgcheck::CheckMessage(msg_));
  EXPECT_EQ(msg_.ToStr(),
            "from=(owner=5 peid=p eid=e f=n type=1) to=(owner=5 peid=p eid=t f=n type=1) old_name=a new_name=b "
            "type=2 fe=(path=/d pid=0 uid= gid=)");
}

TEST_F(RenameMsgTest, OptionalGroupsInWireOrder) {
  const std::string base = "02000000" + kParentHex + kToHex + kNamesHex;
  // 0x49D is 0x400, 0x80, 0x10, 0x8, 0x4 and 0x1. Wire order is not bit order: the 0x4 value comes
  // before the event of bit 0x1. The 0x8 group takes 1 + 12 + 24 bytes, and the 0x10 group is a
  // word, a byte count and three bytes.
  msg_.feature_flags = 0x49D;
  EXPECT_EQ(PayloadHex(msg_),
            GoldenHex(base + "0400000000000000" + kRenameEventHex + "08 00000000 00000000 09000000" +
                      "0A00000000000000 0000000000000000 0000000000000000" + "10000000 03000000 010203" +
                      "80000000" + "0004000000000000"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg_));

  // Mirrored: two time records (seconds only, or with nanoseconds), the map
  // under 0x40, and the frame's trailer last.
  msg_.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msg_.feature_flags = 0;
  EXPECT_EQ(Size(msg_), HexLen(base) + 2 * 32 + 5);
  msg_.feature_flags = RenameMsg::kTimesWithNanos | RenameMsg::kWithTimeMap;
  // The map with one key and one pair takes 4 + 4 + 4 + 8 = 20 bytes, so the whole payload is 96 +
  // 128 + 20 + 5 = 249.
  EXPECT_EQ(Size(msg_), HexLen(base) + 2 * 64 + 4 + 4 + 4 + 8 + 5);
  EXPECT_TRUE(msgcheck::CheckMessage(msg_));
}

TEST_F(RenameMsgTest, DecodingCarriesTheGroupsAndOwnsTheEntries) {
  // Sets all eleven low bits, so the optional parts travel together with the mirrored ones.
  msg_.feature_flags = 0x7FF;
  msg_.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msg_.first_timestamps.times[1].sec = 7;
  msgcheck::Block block;
  RenameMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg_, got, block));
  EXPECT_EQ(got.from_info.Get(), from_);
  EXPECT_EQ(got.to_info.Get(), to_);
  EXPECT_NE(got.to_info.ref, &to_);
  EXPECT_EQ(got.file_event, msg_.file_event);
  EXPECT_EQ(got.time_map, msg_.time_map);
  EXPECT_EQ(got.group08, msg_.group08);
  EXPECT_EQ(got.group10, msg_.group10);
  EXPECT_EQ(got.first_timestamps, msg_.first_timestamps);
  EXPECT_EQ(got.flag400_value, 0x400u);
  // Comparing the bytes again also covers values not checked one by one above, such as those under
  // 0x4 and 0x80.
  EXPECT_EQ(PayloadHex(got), PayloadHex(msg_)) << "re-encoded unchanged";
}

TEST(RenameRespMsgTest, FlagSwitchesNoField) {
  for (uint16_t flags : {0, 1}) {
    GoldenDecode decode;
    RenameRespMsg msg;
    ASSERT_TRUE(decode(msg, flags, "07000000")) << flags;
    EXPECT_EQ(msg.int_value, 7);
  }
}

}  // namespace
