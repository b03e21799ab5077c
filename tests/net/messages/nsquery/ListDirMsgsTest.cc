// The directory listing request and answer: the request's rows under its
// feature flags and its log form, the answer's golden page, and the sanity
// check that rejects answers whose per-entry lists disagree.
#include "net/messages/nsquery/ListDirMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "common/toolkit/LogCapture.h"
#include "net/messages/MessageDecode.h"
#include "net/messages/nsquery/Samples.h"

namespace list_dir_msgs_test {
namespace {

using namespace nsquery_samples;

// Each case fills in the whole request and varies the feature flags alone, so a field that shows
// up without its flag changes the bytes. The expected payload is a fixed head of offset, count,
// entry and one byte, followed by the case's tail.
TEST(ListDirFromOffsetMsgTest, RowsByFeatureFlags) {
  struct Case {
    uint16_t flags;
    std::string tail;
  };
  const std::string kFilter = "01 01 ";
  // Little-endian rows of filter_value 3, hot_size 0x1000 and cold 120 (0x78), 8 + 8 + 4 bytes
  // under one flag.
  const std::string kFilterValues = "0300000000000000 0010000000000000 78000000 ";
  const std::string kExtra = "0100000000000000 0200000000000000 ";
  // A file event without caller fields: type, path "/d", no target.
  const std::string kEvent = "05000000 02000000 2F6400 00";
  // Flag 0x01 adds no row. The case 0x04 sends the filter values without the two filter bytes, so
  // the two flags work independently, and 0x1F shows that the tails follow each other in the order
  // of their bits.
  const Case cases[] = {
      {0, ""},
      {0x01, ""},
      {0x02, kFilter},
      {0x06, kFilter + kFilterValues},
      {0x04, kFilterValues},
      {0x08, kExtra},
      {0x10, kEvent},
      {0x1F, kFilter + kFilterValues + kExtra + kEvent},
  };
  // The message holds a pointer to this entry, so it is declared outside the loop and outlives
  // each message that encodes it.
  EntryInfo dir = Entry();
  for (const Case& c : cases) {
    ListDirFromOffsetMsg msg;
    msg.feature_flags = c.flags;
    msg.entry_info.ref = &dir;
    msg.server_offset = 0x1122;
    msg.max_count = 50;
    msg.filter_mode = 1;
    msg.filter_flag = true;
    msg.filter_value = 3;
    msg.hot_size = 0x1000;
    msg.cold = 120;
    msg.extra_value_1 = 1;
    msg.extra_value_2 = 2;
    msg.file_event.type = FileEvent::kMkDir;
    msg.file_event.path = "/d";
    // The 0x32 is max_count 50. The 01 after the entry is a byte that no assignment above sets; it
    // keeps the message's default.
    EXPECT_EQ(PayloadHex(msg), GoldenHex("2211000000000000 32000000 " + kEntryHex + "01 " + c.tail))
        << "flags " << c.flags;
  }
}

// With no entry referenced, the request still encodes an empty entry of 38 bytes instead of
// leaving the row out, so the later offsets stay put. The last byte is 1 even in an untouched
// message.
TEST(ListDirFromOffsetMsgTest, DefaultRequestIsTheFirstFourRows) {
  ListDirFromOffsetMsg msg;
  // 8 + 4 + 38 + 1.
  EXPECT_EQ(msgcheck::Payload(msg).size(), 51u);
  EXPECT_EQ(PayloadHex(msg), GoldenHex("0000000000000000 00000000 " + kEmptyEntryHex + "01"));
}

// The log form prints the file event although its feature flag is not set here, so it does not
// mirror what goes on the wire. An unset hot size and cold value print as -1, and the empty ids
// and names leave nothing after their equals signs.
TEST(ListDirFromOffsetMsgTest, LogForm) {
  ListDirFromOffsetMsg msg;
  EXPECT_EQ(msg.ToStr(), "filename= eid= peid= fileevent=(path= pid=0 uid= gid=) off=0 max=0 hotsize=-1 cold=-1");
  EntryInfo dir = Entry();
  msg.entry_info.ref = &dir;
  msg.server_offset = 9;
  msg.max_count = 50;
  msg.file_event.path = "/d";
  EXPECT_EQ(msg.ToStr(), "filename=f eid=1-A peid=root fileevent=(path=/d pid=0 uid= gid=) off=9 max=50 hotsize=-1 cold=-1");
}

// A page of one entry: offset, server offsets, result, types, ids, names.
const std::string kPageHex =
    "0700000000000000 10000000 01000000 0500000000000000 00000000 09000000 01000000 02 "
    "0C000000 01000000 312D4100 0A000000 01000000 6600 ";

// A list starts with its total size, which counts its own 8-byte head, and then its element count.
// One int64 gives 8 + 8 = 0x10, one type byte 9, "1-A" with its NUL 0x0C and "f" with its NUL
// 0x0A.
TEST(ListDirFromOffsetRespMsgTest, GoldenPage) {
  GoldenDecode decode;
  ListDirFromOffsetRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, kPageHex));
  EXPECT_EQ(msg.result, 0);
  EXPECT_EQ(msg.new_server_offset, 7);
  EXPECT_EQ(msg.server_offsets, (std::vector<int64_t>{5}));
  EXPECT_EQ(msg.entry_types, (std::vector<uint8_t>{2}));
  EXPECT_EQ(msg.entry_ids, (std::vector<std::string>{"1-A"}));
  EXPECT_EQ(msg.names, (std::vector<std::string>{"f"}));
  EXPECT_EQ(msg.EntryCount(), 1u);

  GoldenDecode with_owners;
  ListDirFromOffsetRespMsg owned;
  // The flag makes the decoder read two more int64 lists after the names: the owner ids, then the
  // entry feature flags.
  ASSERT_TRUE(with_owners(owned, ListDirFromOffsetRespMsg::kWithOwners,
                          kPageHex + "10000000 01000000 0201000000000000 10000000 01000000 0200000000000000"));
  EXPECT_EQ(owned.owner_ids, (std::vector<int64_t>{0x0102}));
  EXPECT_EQ(owned.entry_feature_flags, (std::vector<int64_t>{2}));
}

// Builds n entries with every list n long, including lists the given flags do not send. A test can
// then change the length of a single list and know that nothing else disagrees.
ListDirFromOffsetRespMsg Page(uint16_t flags, size_t n) {
  ListDirFromOffsetRespMsg msg;
  msg.feature_flags = flags;
  for (size_t i = 0; i < n; ++i) {
    msg.names.push_back("n" + std::to_string(i));
    msg.entry_types.push_back(EntryInfo::kTypeRegular);
    msg.entry_ids.push_back("id" + std::to_string(i));
    msg.server_offsets.push_back(static_cast<int64_t>(i));
    msg.owner_ids.push_back(1);
    msg.entry_feature_flags.push_back(0);
    msg.entry_values.push_back(7);
    msg.entry_signed_values.push_back(-7);
  }
  return msg;
}

// Sends the message through its own encoder and reports whether the decoder accepts the result.
// The block receives the payload and is declared before the decoded message, so it is destroyed
// after it.
bool Decodes(const ListDirFromOffsetRespMsg& sent) {
  msgcheck::Block block;
  ListDirFromOffsetRespMsg got;
  return DecodeOwnPayload(sent, got, block);
}

TEST(ListDirFromOffsetRespMsgTest, ListsMustAgreeInLength) {
  using Resp = ListDirFromOffsetRespMsg;
  struct Case {
    const char* what;
    uint16_t flags;
    void (*change)(Resp&);
    bool decodes;
  };
  // Each case starts from two agreeing entries. The owner lists are compared only when kWithOwners
  // sends them: the same shortened owner list fails with the flag and passes without it.
  const Case cases[] = {
      {"empty directory", 0, [](Resp& m) { m = Page(0, 0); }, true},
      {"agreeing lists", Resp::kWithOwners | Resp::kWithValues, [](Resp&) {}, true},
      {"a name short", 0, [](Resp& m) { m.names.pop_back(); }, false},
      {"an entry id too many", 0, [](Resp& m) { m.entry_ids.push_back("x"); }, false},
      {"a server offset short", 0, [](Resp& m) { m.server_offsets.pop_back(); }, false},
      {"an owner id short", Resp::kWithOwners, [](Resp& m) { m.owner_ids.pop_back(); }, false},
      {"a feature flag short", Resp::kWithOwners, [](Resp& m) { m.entry_feature_flags.pop_back(); }, false},
      {"owner lists not sent", 0, [](Resp& m) { m.owner_ids.pop_back(); }, true},
      {"values take no part", Resp::kWithValues,
       [](Resp& m) {
         // Leaves one value and three signed values beside two names, and the page still decodes,
         // so a reader cannot rely on these two lists matching the entry count.
         m.entry_values.pop_back();
         m.entry_signed_values.push_back(1);
       },
       true},
  };
  for (const Case& c : cases) {
    // A fresh page for each case keeps one case's change from reaching the next.
    Resp msg = Page(c.flags, 2);
    c.change(msg);
    EXPECT_EQ(Decodes(msg), c.decodes) << c.what;
  }
}

TEST(ListDirFromOffsetRespMsgTest, FailedSanityCheckIsLogged) {
  // The capture has to exist before the decode, or the lines it writes would be missed.
  LogCapture capture(Log_DBG);
  ListDirFromOffsetRespMsg msg = Page(0, 2);
  msg.names.pop_back();
  EXPECT_FALSE(Decodes(msg));
  std::string log;
  // The lines are joined so that the two searches below do not depend on whether the counts and
  // the failure text share a line.
  for (const std::string& line : capture.Lines()) log += line + "\n";
  EXPECT_NE(log.find("types=2 names=1 eids=2 offsets=2"), std::string::npos) << log;
  EXPECT_NE(log.find("Sanity check failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace list_dir_msgs_test
