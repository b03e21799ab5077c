// Golden payloads of the project quota requests, the listing answer's three
// forms with the layouts its feature flags and query type choose, and the
// add answer's required fields.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"

namespace {

using namespace wirehex;

// Encodes the quota requests against assembled hex and decodes listing answers in the forms the
// query type selects: one inline record, a list of records, or plain project ids. Feature flags
// add optional parts to a record, at places that differ between the inline and the listed form.
// Most inputs use distinct small numbers, so a value read from the wrong place shows up as a wrong
// field.
const std::string kEntryId = U32(1) + U32(2) + U32(3);

TEST(ProjectQuotaMsgsTest, AddAndDeleteGoldenPayloads) {
  AddProjectQuotaInfoMsg add;
  add.feature_flags = AddProjectQuotaInfoMsg::kSpaceLimit | AddProjectQuotaInfoMsg::kApplyLimits;
  add.cnt = 1;
  add.time = 2;
  add.nid = 3;
  add.space_limit = 1 << 20;
  add.inode_limit = 100;
  add.op_type = ProjectQuotaOpType::kUpdate;
  add.op_status = OpStatus::kFinished;
  add.recursive = true;
  add.path = "/q";
  // Both limits are written although only the space flag is set of the two. The operation type
  // goes out as 4, the finished status as 1, and the recursive byte sits right before the path.
  EXPECT_EQ(PayloadHex(add), GoldenHex(kEntryId + U64(1 << 20) + U64(100) + U32(4) + U32(1) + U8(1) + Str4("/q")));

  DeleteProjectQuotaInfoMsg del;
  del.cnt = 1;
  del.time = 2;
  del.nid = 3;
  del.path = "/quota";
  // The leading zero word is a field this test leaves at its default.
  EXPECT_EQ(PayloadHex(del), GoldenHex(U32(0) + kEntryId + Str4("/quota")));
}

TEST(ProjectQuotaMsgsTest, ListRequestByQueryType) {
  struct Case {
    uint32_t query_type;
    std::string hex;
  };
  // Type 0 carries the entry id, types 2, 3 and 4 carry the mount path, and the others listed
  // here, the unknown 9 included, send the type word alone.
  const Case cases[] = {
      {ListProjectQuotaInfoMsg::kQueryByEntryId, U32(0) + kEntryId},
      {ListProjectQuotaInfoMsg::kQueryAll, U32(1)},
      {ListProjectQuotaInfoMsg::kQueryByPath, U32(2) + StrNoPad("/mnt/a")},
      {3, U32(3) + StrNoPad("/mnt/a")},
      {4, U32(4) + StrNoPad("/mnt/a")},
      {5, U32(5)},
      {ListProjectQuotaInfoMsg::kQueryOverInodeLimit, U32(6)},
      {9, U32(9)},
  };
  for (const Case& c : cases) {
    ListProjectQuotaInfoMsg msg;
    msg.feature_flags = 0xF;  // selects nothing here
    msg.query_type = c.query_type;
    msg.cnt = 1;
    msg.time = 2;
    msg.nid = 3;
    msg.mnt_path = "/mnt/a";
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.query_type;
  }
}

TEST(ProjectQuotaMsgsTest, ListRequestLogForm) {
  ListProjectQuotaInfoMsg msg;
  msg.query_type = 2;
  msg.cnt = 0xFFFFFFFF;
  msg.time = 2;
  msg.nid = 3;
  msg.mnt_path = "/mnt";
  EXPECT_EQ(msg.ToStr(), "ei=(cnt=4294967295 time=2 nid=3) query_type=2 mnt_path=/mnt");
}

// The inline record: seven u64, the entry id and the path.
std::string InlineBase() {
  // The first number is the quota id, and the fifth, 2000, is the space limit. The optional parts
  // come after the path in this form.
  return U64(7) + U64(1) + U64(1000) + U64(2) + U64(2000) + U64(3) + U64(4) + kEntryId + Str4("/dir");
}

TEST(ProjectQuotaMsgsTest, InlineAnswerOptionalPartsFollowThePath) {
  struct Case {
    uint16_t flags;
    std::string tail;
  };
  const std::string op_state = U32(3) + U32(1) + U8(1);
  const std::string extras = U64(11) + U64(12) + U64(13);
  const std::string extra_value = U64(14) + U8(1) + U8(0);
  // The parts follow one another in the order of their flag bits: 0x1 the operation state, 0x2
  // three extra values, 0x4 one value with two flag bytes, 0x8 the upper project id. With 0xF all
  // four appear, so the project id 99 is last.
  const Case cases[] = {
      {0, ""},
      {0x1 | 0x8, op_state + U64(99)},
      {0x2, extras},
      {0x4, extra_value},
      {0xF, op_state + extras + extra_value + U64(99)},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    ListProjectQuotaInfoRespMsg msg;
    ASSERT_TRUE(decode(msg, c.flags, U32(0) + InlineBase() + c.tail)) << c.flags;
    EXPECT_EQ(msg.quota.quota_id, 7u);
    EXPECT_EQ(msg.quota.space_limit, 2000u);
    EXPECT_EQ(msg.quota.nid, 3u);
    EXPECT_EQ(msg.quota.path, "/dir");
    // A part whose flag is missing must leave its field at 0, which shows that the decoder did not
    // read it from a neighbouring part.
    EXPECT_EQ(msg.quota.op_type, (c.flags & 0x1) ? 3u : 0u) << c.flags;
    EXPECT_EQ(msg.quota.recursive, (c.flags & 0x1) != 0) << c.flags;
    EXPECT_EQ(msg.quota.extra_3, (c.flags & 0x2) ? 13u : 0u) << c.flags;
    EXPECT_EQ(msg.quota.extra_value, (c.flags & 0x4) ? 14u : 0u) << c.flags;
    EXPECT_EQ(msg.upper_project_id, (c.flags & 0x8) ? 99u : 0u) << c.flags;
    // Encoding the result again covers the fields that are not compared by name.
    EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(0) + InlineBase() + c.tail)) << c.flags;
    // The tail is required once its flag is set.
    if (!c.tail.empty()) {
      GoldenDecode short_decode;
      ListProjectQuotaInfoRespMsg cut;
      // The payload stops after the path, so whichever flags are set, the part they announce is
      // missing and decoding must fail.
      EXPECT_FALSE(short_decode(cut, c.flags, U32(0) + InlineBase())) << c.flags;
    }
  }
}

TEST(ProjectQuotaMsgsTest, ListedRecordLayouts) {
  struct Case {
    const char* what;
    uint32_t query_type;
    uint16_t flags;
    std::string record;
  };
  // In a listed record the path comes last, so the optional parts stand before it, some ahead of
  // the entry id and some after it.
  const std::string head = U64(7) + U64(1) + U64(1000) + U64(2) + U64(2000);
  const std::string counts = U64(3) + U64(4);
  const std::string tail = Str4("/d");
  // Two things can place the extra value: flag 0x4 puts it with two flag bytes before the entry
  // id, and query type 3 puts it alone after the id. With both it is present twice, here as 5 and
  // then 14.
  const Case cases[] = {
      {"plain", 1, 0, head + counts + kEntryId + tail},
      {"op state", 1, 0x1, head + counts + kEntryId + U32(1) + U32(0) + U8(1) + tail},
      {"extras", 2, 0x2, head + counts + U64(11) + U64(12) + U64(13) + kEntryId + tail},
      {"extra value early", 1, 0x4, head + counts + U64(14) + U8(1) + U8(1) + kEntryId + tail},
      {"extra value late", 3, 0, head + counts + kEntryId + U64(14) + tail},
      // Written twice; the later copy is the one kept.
      {"extra value twice", 3, 0x4, head + counts + U64(5) + U8(1) + U8(1) + kEntryId + U64(14) + tail},
  };
  for (const Case& c : cases) {
    // Two flag bytes come before the collection, and its total leaves them out: it counts only the
    // 8-byte head and the record. HexBytes turns the text into bytes first, because the string
    // holds two digits per byte.
    std::string body = U8(1) + U8(0) + U32(8 + static_cast<uint32_t>(HexBytes(c.record).size())) + U32(1) + c.record;
    GoldenDecode decode;
    ListProjectQuotaInfoRespMsg msg;
    ASSERT_TRUE(decode(msg, c.flags, U32(c.query_type) + body)) << c.what;
    ASSERT_EQ(msg.quota_list.size(), 1u) << c.what;
    const ProjectQuotaData& q = msg.quota_list.front();
    EXPECT_EQ(q.quota_id, 7u) << c.what;
    EXPECT_EQ(q.file_used, 4u) << c.what;
    EXPECT_EQ(q.nid, 3u) << c.what;
    EXPECT_EQ(q.path, "/d") << c.what;
    if (c.query_type == 3 || (c.flags & 0x4)) {
      EXPECT_EQ(q.extra_value, 14u) << c.what;
    }
    EXPECT_TRUE(msg.list_flag_1) << c.what;
    EXPECT_FALSE(msg.list_flag_2) << c.what;
  }
}

TEST(ProjectQuotaMsgsTest, ProjectIdAnswer) {
  GoldenDecode decode;
  ListProjectQuotaInfoRespMsg msg;
  // Query type 6 is answered with bare 64-bit ids: 8 + 2 x 8 = 24.
  ASSERT_TRUE(decode(msg, 0, U32(6) + U32(24) + U32(2) + U64(40) + U64(41)));
  EXPECT_EQ(msg.project_ids, (std::vector<uint64_t>{40, 41}));
  // A third id is supplied although the count says 2, so there are bytes enough even for a total
  // of 32. That total would fit three ids and must still be refused, because the count decides.
  for (uint32_t total : {23u, 25u, 32u}) {
    GoldenDecode bad;
    ListProjectQuotaInfoRespMsg wrong;
    EXPECT_FALSE(bad(wrong, 0, U32(5) + U32(total) + U32(2) + U64(40) + U64(41) + U64(42))) << total;
  }
}

TEST(ProjectQuotaMsgsTest, AddAnswerNeedsAllFields) {
  GoldenDecode decode;
  AddProjectQuotaInfoRespMsg msg;
  // Result, 64-bit quota id and a second status word: 4 + 8 + 4 = 16 bytes, all of them required.
  ASSERT_TRUE(decode(msg, 0, U32(0) + U64(77) + U32(1)));
  EXPECT_EQ(msg.quota_id, 77u);
  EXPECT_EQ(msg.ops_err, AddProjectQuotaInfoRespMsg::kOpsSuccess);

  GoldenDecode short_decode;
  AddProjectQuotaInfoRespMsg only_result;
  // An answer that ends after its result word is refused even though that word reports an error,
  // and the two fields that were not read stay 0.
  EXPECT_FALSE(short_decode(only_result, 0, U32(37)));
  EXPECT_EQ(only_result.quota_id, 0u);
  EXPECT_EQ(only_result.ops_err, 0);
}

}  // namespace
