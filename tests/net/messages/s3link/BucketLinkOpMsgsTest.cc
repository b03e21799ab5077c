// The bucket-link operation request's fields by operation and flags, the
// answer's map, history and total, and both log forms.
#include <string>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/MessageDecode.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/s3link/S3LinkTestRecords.h"

namespace s3link {
namespace {

// The version is left at its default, which the log form below shows as 6. Both confirmation
// strings are filled so that a request which leaves them out does so because of its operation and
// not because they are empty.
BucketLink SampleLink() {
  BucketLink link;
  link.link_id = 4;
  link.root_dir = "/r";
  link.subscribe_cfg.confirm_bucket = "b";
  link.subscribe_cfg.confirm_object = "o";
  return link;
}

// The expected bytes are operation, sub-operation, record and tail. The record part comes from
// RecordHex, so this test pins what surrounds the record and not the record's own layout.
TEST(BucketLinkOpMsgTest, OperationSelectsTheFieldsAfterTheRecord) {
  struct Case {
    const char* what;
    uint8_t op;
    uint8_t sub_op;
    uint16_t flags;
    std::string tail;
  };
  // For the page rows, 0200 is page 2 and 401F is 0x1F40, or 8000. Asking for the total adds no
  // bytes, and neither does forcing an update. An empty search key under its flag still takes five
  // bytes, a zero length and the terminator.
  const Case cases[] = {
      {"subscribe carries both confirmation strings", BucketLinkOp::kSubscribeLink, 0, 0,
       "01000000 6200 01000000 6F00"},
      {"import history", BucketLinkOp::kHistory, 0, 0, "01"},
      {"page without search key", BucketLinkOp::kListPartLinks, 0, BucketLinkOpMsg::kAskTotal, "0200 401F"},
      {"page with an empty search key", BucketLinkOp::kListPartLinks, 0,
       BucketLinkOpMsg::kAskTotal | BucketLinkOpMsg::kWithSearchKey, "0200 401F 00000000 00"},
      {"create carries no confirmation strings", BucketLinkOp::kCreateLink, 0, 0, ""},
      {"an unnamed update is sent like any other", BucketLinkOp::kUpdateLink, 6, BucketLinkOpMsg::kForceUpdate, ""},
  };
  for (const Case& c : cases) {
    BucketLinkOpMsg msg;
    msg.op = {c.op, c.sub_op};
    msg.feature_flags = c.flags;
    msg.link = SampleLink();
    // The import and page fields are set for each case, so only the operation and the flags can
    // keep them off the wire.
    msg.import_history = true;
    msg.page_number = 2;
    msg.page_size = 8000;
    // Two hex pairs with their spaces make six characters, and the terminator a seventh, so eight
    // bytes are enough.
    char head[8];
    snprintf(head, sizeof head, "%02X %02X ", c.op, c.sub_op);
    EXPECT_EQ(PayloadHex(msg), GoldenHex(head + RecordHex(msg.link) + c.tail)) << c.what;
  }
}

TEST(BucketLinkOpMsgTest, DecodesTheOperationFields) {
  BucketLink link = SampleLink();
  {
    GoldenDecode decode;
    BucketLinkOpMsg msg;
    // "x" and "yz" differ from the sample's "b" and "o". The values checked below must therefore
    // come from the strings after the record, which are stored into the link's own subscribe_cfg.
    ASSERT_TRUE(decode(msg, 0, "09 00" + RecordHex(link) + "01000000 7800 02000000 797A00"));
    EXPECT_EQ(msg.link.link_id, 4u);
    EXPECT_EQ(msg.link.subscribe_cfg.confirm_bucket, "x");
    EXPECT_EQ(msg.link.subscribe_cfg.confirm_object, "yz");
  }
  {
    GoldenDecode decode;
    BucketLinkOpMsg msg;
    ASSERT_TRUE(decode(msg, 0, "0D 00" + RecordHex(link) + "05"));
    EXPECT_TRUE(msg.import_history) << "any non-zero byte is true";
  }
  {
    GoldenDecode decode;
    BucketLinkOpMsg msg;
    // Page number and page size are two bytes each, 3 and 10, followed by the search key that the
    // flag announces.
    ASSERT_TRUE(decode(msg, BucketLinkOpMsg::kWithSearchKey, "0F 00" + RecordHex(link) + "0300 0A00 02000000 6B6B00"));
    EXPECT_EQ(msg.page_number, 3);
    EXPECT_EQ(msg.page_size, 10);
    EXPECT_EQ(msg.search_key, "kk");
  }
}

// Operations 7 and 8 need the sub-operation to find their name, so 8 with sub-operation 0 has
// none. A pair without a name prints "Err", although the encoding test above shows that such an
// update is still sent.
TEST(BucketLinkOpMsgTest, LogFormNamesTheOperation) {
  struct Case {
    uint8_t op;
    uint8_t sub_op;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, "Nop"},
      {7, 2, "UpdateLink.State"},
      {7, 8, "UpdateLink.History"},
      {8, 2, "AdminExportFile"},
      {15, 0, "ListPartLinks"},
      {7, 6, "Err"},
      {11, 0, "Err"},
      {8, 0, "Err"},
      {99, 0, "Err"},
  };
  for (const Case& c : cases) {
    // The capture must exist before ToStr runs, because the report is logged while the name is
    // looked up. Making a new one for each case keeps one case's report from counting for the
    // next.
    LogCapture capture(Log_DBG);
    BucketLinkOpMsg msg;
    msg.op = {c.op, c.sub_op};
    msg.link = SampleLink();
    std::string text = msg.ToStr();
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // record's text is left open.
    EXPECT_EQ(text.rfind(std::string("(op=") + c.name + " link=(ver=6 id=4 dir=/r ", 0), 0u) << text;
    bool reported = !capture.Find("INFO", "Unexpected condition Wrong bucket link op").empty();
    // The report must appear exactly for the "Err" rows. Operation 0 has the name "Nop" and is not
    // reported.
    EXPECT_EQ(reported, std::string(c.name) == "Err") << c.name;
  }
}

TEST(BucketLinkOpMsgTest, LogFormShowsTheRecordsOwnForm) {
  BucketLinkOpMsg msg;
  msg.op = {BucketLinkOp::kUpdateLink, BucketLinkOp::kState};
  msg.link = SampleLink();
  msg.link.state = 2;
  msg.link.subject_to_s3 = true;
  EXPECT_EQ(msg.ToStr(), "(op=UpdateLink.State link=" + msg.link.ToStr() + ")");
  // The comparison above has the record's ToStr on both sides and would accept any state name.
  // This one pins that state 2 is shown as "Importing".
  EXPECT_NE(msg.ToStr().find(" state=Importing "), std::string::npos) << msg.ToStr();
}

TEST(BucketLinkOpMsgTest, OperationCodeAsOneWord) {
  // The sub-operation is the high byte and the operation the low one: 2 * 256 + 7 is 0x0207. The
  // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kState}.Code()), 0x0207);
  EXPECT_EQ((BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kSubscribeProgress}.Code()), 0x0707);
  EXPECT_EQ((BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kHeartbeat}.Code()), 0x0107);
}

// link 7, errno 2, text "ok".
const std::string kRespHead = "07000000 02000000 02000000 6F6B00 ";

// The second record is read over the map entry the first one made, not into a fresh link. Fields
// that its older version does not carry therefore keep the first record's values.
TEST(BucketLinkOpRespMsgTest, RepeatedIdDecodesIntoTheSameEntry) {
  BucketLink first;
  first.link_id = 5;
  first.root_dir = "/a";
  first.subject_to_s3 = 1;
  BucketLink second;
  second.version = 1;  // carries no subject_to_s3
  second.link_id = 5;
  second.root_dir = "/b";
  GoldenDecode decode;
  BucketLinkOpRespMsg msg;
  // The count of 2 is followed by each id and its record, both with id 5.
  ASSERT_TRUE(decode(msg, 0, kRespHead + "02000000 05000000" + RecordHex(first) + "05000000" + RecordHex(second)));
  EXPECT_EQ(msg.link_id, 7u);
  EXPECT_EQ(msg.result, 2);
  EXPECT_EQ(msg.message_text, "ok");
  ASSERT_EQ(msg.links.size(), 1u);
  const BucketLink& link = msg.links.at(5);
  EXPECT_EQ(link.version, 1u);
  EXPECT_EQ(link.root_dir, "/b");
  EXPECT_EQ(link.subject_to_s3, 1) << "left by the earlier record";
  // links=1 counts the entries in the map, not the two records that were on the wire.
  EXPECT_EQ(msg.ToStr(), "(link=7 err=2 msg='ok' links=1)");
}

TEST(BucketLinkOpRespMsgTest, HistoryAndTotalByFlags) {
  // state 1, "s", "--", counters 1 to 6, agent 9: 66 bytes, total 74.
  const std::string kHistory =
      "4A000000 01000000 01 01000000 7300 02000000 2D2D00 0100000000000000 0200000000000000 0300000000000000 "
      "0400000000000000 0500000000000000 0600000000000000 09000000";
  struct Case {
    const char* what;
    uint16_t flags;
    std::string tail;
    size_t history;
    uint32_t total;
  };
  // When both are sent, the history comes before the total. 0C000000 is 12.
  const Case cases[] = {
      {"neither", 0, "", 0, 99},
      {"history", BucketLinkOpRespMsg::kWithHistory, kHistory, 1, 99},
      {"total", BucketLinkOpRespMsg::kWithTotal, "0C000000", 0, 12},
      {"both", BucketLinkOpRespMsg::kWithHistory | BucketLinkOpRespMsg::kWithTotal, kHistory + "0C000000", 1, 12},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    BucketLinkOpRespMsg msg;
    // A preset of 99 makes an untouched total visible: without its flag, decoding leaves the field
    // alone and does not clear it.
    msg.total = 99;
    // The four zero bytes are the count of an empty link map, which is present whatever the flags
    // say.
    ASSERT_TRUE(decode(msg, c.flags, kRespHead + "00000000" + c.tail)) << c.what;
    EXPECT_TRUE(msg.links.empty()) << c.what;
    ASSERT_EQ(msg.history.size(), c.history) << c.what;
    EXPECT_EQ(msg.total, c.total) << c.what;
    if (c.history) {
      const LinkHistory& h = msg.history.front();
      EXPECT_EQ(h.state, 1);
      EXPECT_EQ(h.start_time, "s");
      EXPECT_EQ(h.end_time, "--");
      // The counters on the wire run from 1 to 6 and this is the last of them, so a missed or
      // doubled one would show here.
      EXPECT_EQ(h.skipped, 6u);
      EXPECT_EQ(h.working_agent, 9u);
    }
  }
}

}  // namespace
}  // namespace s3link
