// Golden payloads of the recycle-bin, recycled-file and recycle-task
// messages, the fields each op selects, the order of recycled-file keys and
// the log forms.
#include "net/messages/recycle/RecycleMsgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/messages/MessageDecode.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"

namespace recycle {
namespace {

// Each value differs from a fresh bin's, including active and expire_time, so a field lost in
// encoding or decoding shows up. The two-letter path makes the record 44 bytes: 37 of fixed fields
// and 7 for the text.
Recycle SampleBin() {
  Recycle r;
  r.codever = 1;
  r.id = 7;
  r.path = "/b";
  r.active = false;
  r.expire_time = 3600;
  r.inode_used = 2;
  r.space_used = 4096;
  r.threads = 4;
  return r;
}
// SampleBin's record form.
const std::string kBinHex =
    "01000000 07000000 02000000 2F6200 00 100E000000000000 0200000000000000 0010000000000000 04000000";

TEST(RecycleMsgTest, OpSelectsTheFields) {
  struct Case {
    uint32_t op;
    std::string hex;
  };
  // Create and update carry the whole bin, the four named ops between and after them carry just
  // its id, and the unnamed op 6 carries nothing past the op word. All rows use the same filled
  // bin, so the op alone makes the difference.
  const Case cases[] = {
      {RecycleOp::kCreate, "00000000" + kBinHex},
      {RecycleOp::kList, "01000000 07000000"},
      {RecycleOp::kDelete, "02000000 07000000"},
      {RecycleOp::kUpdate, "03000000" + kBinHex},
      {RecycleOp::kEnable, "04000000 07000000"},
      {RecycleOp::kDisable, "05000000 07000000"},
      {6, "06000000"},
  };
  for (const Case& c : cases) {
    RecycleMsg msg;
    msg.op = c.op;
    msg.recycle = SampleBin();
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << "op " << c.op;
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << "op " << c.op;
  }
}

TEST(RecycleMsgTest, SizesAndCompatExtra) {
  RecycleMsg create;
  create.op = RecycleOp::kCreate;
  // The first 4 is the op word and the rest is the 42-byte record, in which the empty path takes
  // 5.
  EXPECT_EQ(msgcheck::Payload(create).size(), 46u) << "empty path: 4 + 4 + 4 + 5 + 1 + 8 + 8 + 8 + 4";

  RecycleMsg del;
  del.op = RecycleOp::kDelete;
  del.recycle.id = 7;
  // The extra word needs its flag: with kCompatFlagExtra set, compat_extra goes ahead of the
  // message's own fields, so 0x11 comes before op 2 and id 7.
  del.compat_flags = NetMessage::kCompatFlagDefault | NetMessage::kCompatFlagExtra;
  del.compat_extra = 0x11;
  EXPECT_EQ(PayloadHex(del), GoldenHex("11000000 02000000 07000000"));
}

// An expire_time of -1 stands for no expiry. It travels as eight FF bytes, as the page request's
// golden bytes show.
TEST(RecycleMsgTest, FreshBinIsActiveAndNeverExpires) {
  Recycle r;
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.expire_time, -1);
}

TEST(RecycleRespMsgTest, BinMapOnlyForCreateAndList) {
  for (uint32_t op : {RecycleOp::kCreate, RecycleOp::kList, RecycleOp::kUpdate, RecycleOp::kDisable, 0x80000000u}) {
    RecycleRespMsg msg;
    msg.op = op;
    msg.result = 0;
    // The map is filled for each op, so an op that answers no bins must leave it out rather than
    // find it empty.
    msg.recycles[7] = SampleBin();
    std::string hex = PayloadHex(msg);
    if (RecycleOp::AnswersBins(op)) {
      // Op and result take 8 bytes, the entry count 4, the key 4 and SampleBin's record 44.
      EXPECT_EQ(msgcheck::Payload(msg).size(), 8u + 4 + 4 + 44) << op;
      EXPECT_TRUE(msgcheck::CheckMessage(msg)) << op;
    } else {
      EXPECT_EQ(msgcheck::Payload(msg).size(), 8u) << "op " << op << " ignores the map";
    }
  }
}

TEST(RecycleRespMsgTest, DecodesBinsAndKeepsTheLaterOfARepeatedId) {
  Recycle later = SampleBin();
  later.threads = 9;
  // The last eight hex digits of kBinHex are the threads word. Replacing them gives a second
  // record that differs from the first in that field alone.
  std::string later_hex = kBinHex.substr(0, kBinHex.size() - 8) + "09000000";
  GoldenDecode decode;
  RecycleRespMsg msg;
  // The count word says 2 and both entries have key 7. Decoding stores them in wire order, so the
  // record with 9 threads replaces the one with 4.
  ASSERT_TRUE(decode(msg, 0, "01000000 00000000 02000000 07000000" + kBinHex + "07000000" + later_hex));
  ASSERT_EQ(msg.recycles.size(), 1u);
  EXPECT_EQ(msg.recycles.at(7), later);
  // The logged mapsize is the number of bins held after decoding, 1, and not the count of 2 read
  // from the wire.
  EXPECT_EQ(msg.ToStr(), "(op=1 err=OK mapsize=1)");
}

TEST(RecycleRespMsgTest, ShortPayloadsFail) {
  // Each payload stops at a different depth: before the result, before the count, and inside a
  // record after its first word.
  const char* cases[] = {
      "01000000",                                     // no result
      "01000000 00000000",                            // list answer without its map
      "01000000 00000000 01000000 07000000 01000000",  // map entry cut short
  };
  for (const char* hex : cases) {
    GoldenDecode decode;
    RecycleRespMsg msg;
    EXPECT_FALSE(decode(msg, 0, hex)) << hex;
  }
}

TEST(RecycleCompareTest, SlashSortsLastAndBytesAreSigned) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  // Slash ranks above the other bytes, even 0xFF, so "ab" precedes "a/b". Bytes from 0x80 up are
  // negative when signed: 0x80 is -128 and sorts before 'a' at 97. Slash matters only where the
  // keys first differ, so "b" against "a/" is settled by 'b' and 'a'.
  const Case cases[] = {
      {"ab", "a/b", true},   {"a/b", "ab", false}, {"a", "ab", true},      {"ab", "a", false},
      {"a", "a", false},     {"\x80", "a", true},  {"a", "\x80", false},   {"a/", "a\xff", false},
      {"", "a", true},       {"b", "a/", false},   {"a/", "a/a", true},
  };
  RecycleCompare less;
  for (const Case& c : cases) EXPECT_EQ(less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The first difference decides wherever it falls: in the first or a later
// eight-byte word, at a word's edge, or in the tail past the last whole word;
// and a key that is the other's prefix sorts first at every length.
TEST(RecycleCompareTest, FirstDifferenceDecidesAtEveryPosition) {
  struct Pair {
    char x;
    char y;
    bool x_less;
  };
  // The last two rows pin both rules at their edges: slash stays above 0x7F, the largest signed
  // byte, and 0x01 stays above 0xFE, which is -2.
  const Pair pairs[] = {
      {'a', 'b', true}, {'b', 'a', false}, {'/', 'a', false}, {'a', '/', true},
      {'\x80', 'a', true}, {'\xff', '/', true}, {'/', '\x7f', false}, {'\x01', '\xfe', false},
  };
  RecycleCompare less;
  // With eight-byte words, 1 and 7 have no whole word, 8, 16 and 40 have no tail, and 9 and 23
  // leave tails of one and seven bytes.
  for (size_t len : {1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
    const std::string base(len, 'm');
    for (size_t at = 0; at < len; ++at) {
      for (const Pair& p : pairs) {
        std::string a = base, b = base;
        a[at] = p.x;
        b[at] = p.y;
        // Bytes after the difference must not count: make them say the opposite.
        for (size_t k = at + 1; k < len; ++k) {
          a[k] = p.x_less ? 'z' : 'a';
          b[k] = p.x_less ? 'a' : 'z';
        }
        EXPECT_EQ(less(a, b), p.x_less) << "len=" << len << " at=" << at << " x=" << int(p.x);
        // No pair holds two equal bytes, so exactly one direction must be less. Checking the
        // swapped call catches a comparison that answers true, or false, both ways.
        EXPECT_EQ(less(b, a), !p.x_less) << "len=" << len << " at=" << at << " x=" << int(p.x);
      }
    }
    // The cut starts at 0, which sets the empty key against the full one, and stops before len,
    // where the two keys would be equal.
    for (size_t cut = 0; cut < len; ++cut) {
      EXPECT_TRUE(less(base.substr(0, cut), base)) << "len=" << len << " cut=" << cut;
      EXPECT_FALSE(less(base, base.substr(0, cut))) << "len=" << len << " cut=" << cut;
    }
    // An ordered map needs a strict order: a key must not be less than itself, or lookups and
    // duplicate detection break.
    EXPECT_FALSE(less(base, base));
  }
}

// The numbers run from 1 to 8 in wire order, so two fields swapped in the encoding change the
// golden bytes. The eid and the empty aux_text cover texts with and without content.
RecycleKv SampleFile(const std::string& path) {
  RecycleKv kv;
  kv.aux_word1 = 1;
  kv.eid = "E";
  kv.aux_text = "";
  kv.aux_word2 = 2;
  kv.recycled_time = 3;
  kv.path = path;
  kv.aux_flag = true;
  kv.size = 4;
  kv.owner_mds_id = 5;
  kv.aux_word3 = 6;
  kv.aux_word4 = 7;
  kv.aux_byte = 8;
  return kv;
}

TEST(RecycleMdsOpRespMsgTest, GoldenFilesPage) {
  RecycleMdsOpRespMsg msg;
  msg.result = 0;
  msg.op = RecycleMdsOpRespMsg::kListFiles;
  // Here the result precedes the op, the reverse of RecycleRespMsg, where the op word comes first.
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 65000000 00000000")) << "empty page: result, op, count";

  msg.files["k"] = SampleFile("/p");
  // After the count of 1 comes the key "k" as length 1 and the bytes 6B 00, then the record. Its
  // texts are unpadded, so the fields after them fall at odd offsets.
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 65000000 01000000 01000000 6B00"
                                       "01000000 01000000 4500 00000000 00 02000000 0300000000000000"
                                       "02000000 2F7000 01 0400000000000000 05000000 06000000 07000000 08"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
}

TEST(RecycleMdsOpRespMsgTest, FilesAreKeptInRecycleOrder) {
  RecycleMdsOpRespMsg sent;
  sent.op = RecycleMdsOpRespMsg::kListFiles;
  // The keys go in out of order, so the sequence read back must come from the map's ordering and
  // not from insertion.
  sent.files["ab"] = SampleFile("/1");
  sent.files["a/b"] = SampleFile("/2");
  sent.files["a"] = SampleFile("/3");
  GoldenDecode decode;
  RecycleMdsOpRespMsg got;
  ASSERT_TRUE(decode(got, 0, PayloadHex(sent)));
  std::vector<std::string> keys;
  for (const auto& [key, kv] : got.files) keys.push_back(key);
  // "a" is a prefix of both others and comes first. Plain byte order would put "a/b" ahead of
  // "ab", since slash is 0x2F and 'b' is 0x62; the recycle order reverses that.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "a/b"}));
  EXPECT_EQ(got.files.at("a/b").path, "/2");
  // local_state is not among the bytes of a file record, so a decoded entry holds its initial
  // value.
  EXPECT_EQ(got.files.at("a").local_state, RecycleKv::kInitialLocalState);
  EXPECT_EQ(got.ToStr(), "(op=101, err=OK, map=3)");
}

// The listing answer's result is a system error number; its log form names
// the LormErr the number stands for, not the LormErr of the same number.
TEST(RecycleMdsOpRespMsgTest, LogFormNamesTheErrorNumbersMeaning) {
  struct Case {
    int32_t result;
    const char* text;
  };
  // The number is looked up with its sign. A result of -2 is not folded into 2 but falls to
  // InternalError, like numbers past the table's end.
  const Case cases[] = {
      {0, "(op=101, err=OK, map=0)"},
      {2, "(op=101, err=DontExist, map=0)"},         // ENOENT, not Interrupted (2)
      {4, "(op=101, err=Interrupted, map=0)"},       // EINTR
      {1, "(op=101, err=PermissionDenied, map=0)"},  // EPERM
      {131, "(op=101, err=InternalError, map=0)"},   // beyond the table
      {-2, "(op=101, err=InternalError, map=0)"},
  };
  for (const Case& c : cases) {
    RecycleMdsOpRespMsg msg;
    msg.op = RecycleMdsOpRespMsg::kListFiles;
    msg.result = c.result;
    EXPECT_EQ(msg.ToStr(), c.text) << c.result;
  }
}

TEST(RecycleMdsOpRespMsgTest, OpSelectsTheMap) {
  RecycleMdsOpRespMsg msg;
  // Both maps are filled before the op is chosen. Op 102 must write the bins and ignore the files,
  // and op 100 must write neither.
  msg.files["k"] = SampleFile("/p");
  msg.recycles[7] = SampleBin();
  msg.op = RecycleMdsOpRespMsg::kListBins;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 66000000 01000000 07000000" + kBinHex));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  msg.op = 100;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 64000000"));
}

TEST(RecycleResultRespMsgTest, ResultIsTheOnlyWord) {
  // These answers have no op word. The result is a signed 32-bit value, so -1 travels as four FF
  // bytes.
  RecycleDeleteFileRespMsg del;
  del.result = 8;
  EXPECT_EQ(PayloadHex(del), GoldenHex("08000000"));
  ReMkFileFromRecyclingRespMsg remk;
  remk.result = -1;
  EXPECT_EQ(PayloadHex(remk), GoldenHex("FFFFFFFF"));
  EXPECT_EQ(remk.ToStr(), "NoMsgDetails");
}

TEST(RecycleMsgLogTest, LogForms) {
  RecycleMsg msg;
  msg.op = RecycleOp::kDelete;
  msg.recycle = SampleBin();
  // The log form prints the whole bin although a delete sends just its id, and that id, 7, is
  // absent from the bin's text.
  EXPECT_EQ(msg.ToStr(),
            "(op=2, msg='(codever=1 path=/b active=false expire_time=3600 inode_used=2 space_used=4096 threads=4)')");
  RecycleTaskOpMsg task;
  task.op = RecycleTaskOpMsg::kFetch;
  EXPECT_EQ(task.ToStr(), "op=3");
  RecycleTaskOpRespMsg resp;
  resp.op = 2;
  resp.result = 8;
  // Result 8 reads as DontExist here, while the listing answer needs 2 for the same text. The two
  // messages number their errors differently, so their log code is not interchangeable.
  EXPECT_EQ(resp.ToStr(), "(op=2, err=DontExist)");
}

// The numbers differ between the neighbouring counters and times, which makes a swapped pair
// visible in kTaskHex. Type 3 is the code named Unknown, chosen to show that it survives the trip.
RecycleTask SampleTask() {
  RecycleTask t;
  t.code_ver = 1;
  t.task_id = 2;
  t.recycle_id = 3;
  t.agent_id = 4;
  t.target_path = "/t";
  t.eid = "e";
  t.last_key = "";
  t.owner_mds_id = 5;
  t.succeed = 6;
  t.total = 7;
  t.failed = 8;
  t.begin_time = 9;
  t.end_time = 10;
  t.task_type = 3;
  t.task_status = RecycleTask::kInflight;
  return t;
}
const std::string kTaskHex =
    "01000000 0200000000000000 03000000 04000000 02000000 2F7400 01000000 6500 00000000 00 05000000"
    "0600000000000000 0700000000000000 0800000000000000 0900000000000000 0A00000000000000 03 01";

TEST(RecycleTaskOpMsgTest, GoldenPayloads) {
  RecycleTaskOpMsg fetch;
  fetch.op = RecycleTaskOpMsg::kFetch;
  // The op takes 4 bytes, the inflight flag 1, the task's fixed fields 66 and its three texts 15.
  // A fetch sends the task record even when nobody filled it.
  EXPECT_EQ(msgcheck::Payload(fetch).size(), 86u) << "4 + 1 + 66 + three empty strings of 5";

  RecycleTaskOpMsg list;
  list.op = RecycleTaskOpMsg::kList;
  list.inflight = true;
  list.task = SampleTask();
  // The flag is a single byte right after the op, so the task record starts at offset 5.
  EXPECT_EQ(PayloadHex(list), GoldenHex("01000000 01" + kTaskHex));
}

TEST(RecycleTaskOpRespMsgTest, TasksAlwaysPresent) {
  RecycleTaskOpRespMsg empty;
  empty.op = RecycleTaskOpMsg::kFetch;
  EXPECT_EQ(PayloadHex(empty), GoldenHex("03000000 00000000 00000000"));

  GoldenDecode decode;
  RecycleTaskOpRespMsg got;
  // A leftover entry is planted first; without the clearing, a reused message would mix old tasks
  // with the new answer.
  got.tasks[1] = SampleTask();
  ASSERT_TRUE(decode(got, 0, "03000000 00000000 00000000")) << "a count of 0 ends the payload";
  EXPECT_TRUE(got.tasks.empty()) << "the map is cleared once the count is read";

  // 0x2A is key 42, while the record's own task_id is 2. The map is keyed by the word on the wire
  // and the two need not agree.
  ASSERT_TRUE(decode(got, 0, "01000000 00000000 01000000 2A000000" + kTaskHex));
  ASSERT_EQ(got.tasks.count(42), 1u);
  EXPECT_EQ(got.tasks.at(42), SampleTask()) << "task type 3 is carried unchanged";
  EXPECT_TRUE(msgcheck::CheckMessage(got));

  // The count promises two entries and the bytes hold one, so decoding runs out at the second key
  // and fails.
  EXPECT_FALSE(decode(got, 0, "01000000 00000000 02000000 2A000000" + kTaskHex)) << "count beyond the payload";
}

TEST(RecycleTaskTest, TypeAndStatusNames) {
  const char* types[] = {"Recover", "DeleteFile", "DeleteRecycle", "Unknown", "Invalid"};
  // The array index is the code itself. Code 3 has the name Unknown, and from 4 upwards the text
  // is Invalid, checked again at 255.
  for (uint8_t t = 0; t < 5; ++t) EXPECT_STREQ(RecycleTask::TypeToStr(t), types[t]);
  EXPECT_STREQ(RecycleTask::TypeToStr(255), "Invalid");
  const char* states[] = {"InQueue", "Inflight", "Success", "Failed", "Stopped", "Unknown", "Invalid"};
  // Status has two more named codes than type, so here Unknown is 5 and Invalid starts at 6.
  for (uint8_t s = 0; s < 7; ++s) EXPECT_STREQ(RecycleTask::StatusToStr(s), states[s]);
}

}  // namespace
}  // namespace recycle
