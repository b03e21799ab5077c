// Golden payloads of the QoS requests under their feature flags, the listing
// answer's two forms and what the list work takes from it.
#include "net/messages/qos/QosMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"

namespace {

// Compares encoded QoS requests with hex assembled from shared pieces, and decodes listing answers
// built from the same pieces. Feature flags add or drop parts of a request, and the query type
// chooses what a listing request carries. For answers, the first word separates a single inline
// record from a collection, and TakeRecords returns both as one list.
const std::string kEntryId = "01000000 02000000 03000000";
// Seven 64-bit values, 10 to 16 (0x0A to 0x10), 56 bytes in the order read, write and total bytes,
// read, write and total operations, then mops. Sample sets the same numbers.
const std::string kLimits =
    "0A00000000000000 0B00000000000000 0C00000000000000 0D00000000000000 0E00000000000000 0F00000000000000 "
    "1000000000000000";
// "/d" padded to 8 bytes.
const std::string kPath = "02000000 2F6400 00";

// Each number differs from the others, so two fields swapped by the encoder would change the
// payload.
QosData Sample() {
  QosData q;
  q.cnt = 1;
  q.time = 2;
  q.nid = 3;
  q.rbps = 10;
  q.wbps = 11;
  q.tbps = 12;
  q.riops = 13;
  q.wiops = 14;
  q.tiops = 15;
  q.mops = 16;
  q.path = "/d";
  q.extension = "e";
  return q;
}

TEST(QosMsgsTest, AddGoldenPayloads) {
  struct Case {
    uint16_t flags;
    std::string hex;
  };
  // Flag 0x4 leaves the payload as it is without flags. The extension closes the message as
  // length, "e" and a terminating zero, 6 bytes with no padding, unlike the path before it.
  const Case cases[] = {
      {0, kEntryId + kLimits + kPath},
      {0x4, kEntryId + kLimits + kPath},
      {AddQosInfoMsg::kWithoutLimits, kEntryId + kPath},
      {AddQosInfoMsg::kWithExtension, kEntryId + kLimits + kPath + "01000000 6500"},
  };
  for (const Case& c : cases) {
    AddQosInfoMsg msg;
    msg.feature_flags = c.flags;
    msg.qos = Sample();
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << "flags " << c.flags;
  }
}

TEST(QosMsgsTest, DeleteGoldenPayloads) {
  DeleteQosInfoMsg msg;
  msg.mode = DeleteQosInfoMsg::kModeForced;
  msg.cnt = 1;
  msg.time = 2;
  msg.nid = 3;
  msg.path = "/d";
  msg.extension = "e";
  EXPECT_EQ(PayloadHex(msg), GoldenHex("02000000" + kEntryId + kPath));
  // The extension was already set for the first comparison and did not appear there; only the flag
  // puts it on the wire.
  msg.feature_flags = DeleteQosInfoMsg::kWithExtension;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("02000000" + kEntryId + kPath + "01000000 6500"));
}

TEST(QosMsgsTest, ListRequestFieldsByQueryTypeAndFlags) {
  struct Case {
    const char* what;
    uint32_t query_type;
    uint16_t flags;
    std::string hex;
  };
  // The flag byte follows the text's terminating zero directly, with no padding between them.
  const std::string kExtension = "01000000 6500 01";
  const Case cases[] = {
      {"all directories", ListQosInfoMsg::kQueryAll, 0, "01000000"},
      {"by entry id", ListQosInfoMsg::kQueryByEntryId, 0, "00000000" + kEntryId},
      {"by path", ListQosInfoMsg::kQueryByPath, 0, "02000000 03000000 2F6D6E00"},
      {"unknown query type", 9, 0, "09000000"},
      {"extension", ListQosInfoMsg::kQueryAll, ListQosInfoMsg::kWithExtension, "01000000" + kExtension},
      {"extension suppressed", ListQosInfoMsg::kQueryAll,
       ListQosInfoMsg::kWithExtension | ListQosInfoMsg::kWithoutExtension, "01000000"},
      {"second flag alone", ListQosInfoMsg::kQueryAll, ListQosInfoMsg::kWithoutExtension, "01000000"},
  };
  for (const Case& c : cases) {
    ListQosInfoMsg msg;
    msg.query_type = c.query_type;
    msg.feature_flags = c.flags;
    // The fields are filled in for every query type, so the hex shows which of them the type
    // selects. An unknown type such as 9 sends only the type word.
    msg.cnt = 1;
    msg.time = 2;
    msg.nid = 3;
    msg.mnt_path = "/mn";
    msg.extension = "e";
    msg.extension_flag = true;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.what;
  }
}

TEST(QosMsgsTest, ListRequestLogForm) {
  ListQosInfoMsg msg;
  msg.query_type = 0;
  // The largest 32-bit value checks that the log form prints cnt as unsigned, not as -1.
  msg.cnt = 0xFFFFFFFF;
  msg.time = 2;
  msg.nid = 3;
  msg.mnt_path = "/mnt";
  EXPECT_EQ(msg.ToStr(), "ei=(cnt=4294967295 time=2 nid=3) query_type=0 mnt_path=/mnt");
}

TEST(QosMsgsTest, ListAnswerRecords) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::string hex;
    size_t records;
  };
  const std::string kRecord = kEntryId + kLimits + kPath;
  // Even an empty string takes 8 bytes: length 0, the terminating zero and three bytes of padding.
  const std::string kEmptyPath = "00000000 00 000000";
  const Case cases[] = {
      {"one record inline", 0, "00000000" + kRecord, 1},
      {"inline record without a path is no answer", 0, "00000000" + kEntryId + kLimits + kEmptyPath, 0},
      // Head 8 + record 12 + 56 + 8: total 84 (0x54); the extension adds 8.
      {"collection", 0, "01000000 54000000 01000000" + kRecord, 1},
      {"extended collection", ListQosInfoRespMsg::kExtendedRecords,
       "01000000 5C000000 01000000" + kRecord + "01000000 6500 0000", 1},
      {"empty collection", 0, "05000000 08000000 00000000", 0},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    ListQosInfoRespMsg msg;
    ASSERT_TRUE(decode(msg, c.flags, c.hex)) << c.what;
    // Decoding also succeeds for the inline record with an empty path; it is this call that treats
    // it as no record and returns an empty list.
    std::list<QosData> records = msg.TakeRecords();
    ASSERT_EQ(records.size(), c.records) << c.what;
    if (c.records == 1) {
      EXPECT_EQ(records.front().path, "/d") << c.what;
      EXPECT_EQ(records.front().mops, 16u) << c.what;
    }
  }
}

TEST(QosMsgsTest, ListAnswerCollectionTotalMustMatch) {
  const std::string kRecord = kEntryId + kLimits + kPath;
  // The true total is 84 (0x54), so these claim 83 and 85. One byte off in either direction must
  // be refused.
  for (const char* total : {"53000000", "55000000"}) {
    GoldenDecode decode;
    ListQosInfoRespMsg msg;
    EXPECT_FALSE(decode(msg, 0, "01000000 " + std::string(total) + " 01000000" + kRecord)) << total;
  }
}

}  // namespace
