// The task request: the fixed part's bounds, the op data each type and op
// carry, the optional leading word and the log form.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/task/TaskOpMsg.h"

namespace task {
namespace task_op_msg_test {
namespace {

// Two hex digits stand for one byte.
std::string Zeros(size_t bytes) {
  return std::string(bytes * 2, '0');
}

// 76 bytes are the message's op, 4, and the task block's fixed part, 72. Op data may follow,
// depending on the block.
TEST(TaskOpMsgTest, TheFixedPartIsNeededWhole) {
  GoldenDecode decode;
  TaskOpMsg msg;
  EXPECT_FALSE(decode(msg, 0, Zeros(75))) << "one byte short of op and block";
  TaskOpMsg zero;
  EXPECT_TRUE(decode(zero, 0, Zeros(76))) << "op 0 and type 0 carry no op data";
  EXPECT_EQ(zero.op, TaskMsgOp{0});
  EXPECT_EQ(zero.task.threads, 1u) << "a block without preload data keeps the new record's thread count";

  TaskOpMsg preload;
  // Op 5, then a block of op Preload without its data.
  EXPECT_FALSE(decode(preload, 0, "05000000" + Zeros(28) + "01000000" + Zeros(40)));
  EXPECT_TRUE(decode(preload, 0, "05000000" + Zeros(28) + "01000000" + Zeros(40) + "02000000 2F6100 04000000 FFFF"))
      << "bytes after a complete payload are ignored";
  EXPECT_EQ(preload.op, TaskMsgOp::kFetch);
  EXPECT_EQ(preload.task.path, "/a");
  EXPECT_EQ(preload.task.threads, 4u);
  // The length of 2 covers "/a", but the byte after it is 04, the start of the thread count, where
  // the NUL should be.
  EXPECT_FALSE(decode(preload, 0, "05000000" + Zeros(28) + "01000000" + Zeros(40) + "02000000 2F61 04000000"))
      << "a string without its NUL";
}

// Preload data goes along for both types tried here, while quota data also needs the project-quota
// type. The sizes beyond the 72 fixed bytes are 11 for preload, 4 + 7 + 7 + 8 + 3 = 29 for
// add-quota and 7 + 6 + 1 = 14 for delete-quota.
TEST(TaskOpMsgTest, OpDataByTypeAndOp) {
  struct Case {
    const char* what;
    TaskType type;
    TaskOp op;
    size_t block_size;
  };
  // Every record below has path "/p", quota paths "/q" and "/d", limit "1G",
  // eid "e": preload data 4+2+1+4, add-quota data 4+(4+2+1)+(4+2+1)+8+3,
  // delete-quota data (4+2+1)+(4+1+1)+1.
  const Case cases[] = {
      {"bucket-link preload", TaskType::kBucketlink, TaskOp::kPreload, 72 + 11},
      {"bucket-link add-quota carries nothing", TaskType::kBucketlink, TaskOp::kAddQuota, 72},
      {"tiering delete-quota carries nothing", TaskType::kTiering, TaskOp::kDeleteQuota, 72},
      {"project-quota preload carries the preload data only", TaskType::kProjectQuota, TaskOp::kPreload, 72 + 11},
      {"project-quota add-quota", TaskType::kProjectQuota, TaskOp::kAddQuota, 72 + 29},
      {"project-quota delete-quota", TaskType::kProjectQuota, TaskOp::kDeleteQuota, 72 + 14},
      {"no type, no op", TaskType{0}, TaskOp{0}, 72},
  };
  for (const Case& c : cases) {
    Task record;
    record.id = 9;
    record.type = c.type;
    record.op = c.op;
    record.path = "/p";
    record.threads = 3;
    // Both quota parts are filled in every case, so data sent under the wrong type or op would
    // show in the size and in the comparison.
    record.add_quota = {1, "/q", "1G", 5, true, false, true};
    record.delete_quota = {"/d", "e", true};
    TaskOpMsg sent(TaskMsgOp::kCreate, record);
    EXPECT_EQ(msgcheck::Payload(sent).size(), 4 + c.block_size) << c.what;
    EXPECT_TRUE(msgcheck::CheckMessage(sent)) << c.what;

    msgcheck::Block block;
    TaskOpMsg got;
    ASSERT_TRUE(DecodeOwnPayload(sent, got, block)) << c.what;
    Task want = record;
    // What the block leaves out is not transmitted: the receiver keeps a
    // new record's values.
    if (c.op != TaskOp::kPreload) {
      // Path and threads travel only as preload data. Otherwise the receiver keeps an empty path
      // and a thread count of 1.
      want.path.clear();
      want.threads = 1;
    }
    // Type and op must both match for a quota part to arrive; if either differs, the receiver's
    // part stays at its defaults.
    if (c.type != TaskType::kProjectQuota || c.op != TaskOp::kAddQuota) want.add_quota = {};
    if (c.type != TaskType::kProjectQuota || c.op != TaskOp::kDeleteQuota) want.delete_quota = {};
    EXPECT_EQ(got.task, want) << c.what;
  }
}

TEST(TaskOpMsgTest, GoldenBlockAndTheLeadingWord) {
  Task record;
  record.code_ver = -1;
  record.id = 7;
  record.load_id = 3;
  record.type = TaskType::kTiering;
  record.agent_id = 515;
  record.status = TaskStatus::kRunning;
  record.op = TaskOp::kDeleteQuota;
  record.total = 20;
  record.success = 10;
  record.failed = 1;
  record.start = 2;
  record.end = 0;
  TaskOpMsg msg(TaskMsgOp::kUpdate, record);
  EXPECT_EQ(msg.compat_flags, NetMessage::kCompatFlagDefault) << "sent without the leading word";
  // The block runs from the code version, -1 as FFFFFFFF, to the end time. Agent 515 is 0x203 and
  // appears as 03020000. A tiering task with op delete-quota has no op data, so the payload stops
  // after 76 bytes.
  EXPECT_EQ(PayloadHex(msg), GoldenHex("04000000 FFFFFFFF 0700000000000000 03000000 02000000 03020000 02000000 "
                                       "03000000 1400000000000000 0A00000000000000 0100000000000000 "
                                       "0200000000000000 0000000000000000"));

  msg.compat_flags = NetMessage::kCompatFlagDefault | NetMessage::kCompatFlagExtra;
  msg.compat_extra = 0x11;
  EXPECT_EQ(msgcheck::Payload(msg).size(), 80u);
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  TaskOpMsg short_one;
  // Decoding looks at the compat flags for the leading word, so they have to be set on the
  // receiving message first. Without them 79 bytes would be enough.
  short_one.compat_flags = msg.compat_flags;
  GoldenDecode decode;
  EXPECT_FALSE(decode(short_one, 0, Zeros(79))) << "the leading word shifts the fixed part by 4";
}

// A type without a name is logged by its number, here 9, and the message's op is logged as a
// number too, 6 for kAbort.
TEST(TaskOpMsgTest, LogForm) {
  Task record;
  record.type = TaskType{9};
  EXPECT_EQ(TaskOpMsg(TaskMsgOp::kAbort, record).ToStr(), "op=6,task=Unknow type=9");
}

}  // namespace
}  // namespace task_op_msg_test
}  // namespace task
