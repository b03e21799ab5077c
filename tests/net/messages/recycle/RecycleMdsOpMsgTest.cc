// The page request to a metadata server: which fields each op carries, the
// unpadded texts, the log form; and the task record's log form.
#include "net/messages/recycle/RecycleMdsOpMsg.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/recycle/RecycleTask.h"

namespace recycle {
namespace {

// The ops chosen lie on both sides of the page ops 101 and 102 and at the top of the 32-bit range,
// yet each payload stops after two words.
TEST(RecycleMdsOpMsgTest, OtherOpsEndAfterTheBinId) {
  for (uint32_t op : {0u, 100u, 102u, 0xFFFFFFFFu}) {
    RecycleMdsOpMsg msg;
    msg.op = op;
    // The page fields are filled so that any one of them slipping into the payload would push the
    // size past 8.
    msg.recycle.path = "/bin";
    msg.prefix = "/bin/a";
    msg.last = "k";
    msg.num = 100;
    // The 8 bytes are the op word and the bin id word.
    EXPECT_EQ(msgcheck::Payload(msg).size(), 8u) << op;
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << op;
  }
  // Bytes that would be a bin record after a non-page op are not read.
  GoldenDecode decode;
  RecycleMdsOpMsg got;
  // 0x66 is op 102, followed by id 9 and then two spare words. Decoding still succeeds with those
  // 8 bytes left over, and the page fields keep their construction values.
  ASSERT_TRUE(decode(got, 0, "66000000 09000000 01000000 07000000"));
  EXPECT_EQ(got.op, 102u);
  EXPECT_EQ(got.recycle_id, 9u);
  EXPECT_EQ(got.recycle, Recycle());
  EXPECT_EQ(got.prefix, "");
  EXPECT_EQ(got.last, "");
  EXPECT_FALSE(got.prev);
  EXPECT_EQ(got.num, 0u);
}

TEST(RecycleMdsOpMsgTest, PageRequestGoldenBytes) {
  RecycleMdsOpMsg msg;
  msg.op = RecycleMdsOpMsg::kListFiles;
  // The 42 is a bin record with an empty path, whose text costs a length word and a NUL. The final
  // 1 and 4 are prev and num.
  EXPECT_EQ(msgcheck::Payload(msg).size(), 8u + 42 + 5 + 5 + 1 + 4) << "empty path, prefix and last take 5 each";

  msg.recycle.id = 7;
  msg.recycle.path = "/b";
  msg.recycle.threads = 2;
  msg.prefix = "/b/x";
  msg.last = "abc";
  msg.prev = true;
  msg.num = 100;
  // The second word is the message's own recycle_id, still 0, while the bin record carries its own
  // id 7 further on. The texts are unpadded: "/b/x" takes 4 + 4 + 1 bytes.
  EXPECT_EQ(PayloadHex(msg), GoldenHex("65000000 00000000"
                                       "00000000 07000000 02000000 2F6200 01 FFFFFFFFFFFFFFFF 0000000000000000"
                                       "0000000000000000 02000000"
                                       "04000000 2F622F7800 03000000 61626300 01 64000000"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  // The text shows neither the prefix nor the bin record's id 7; the '0' is the message's
  // recycle_id.
  EXPECT_EQ(msg.ToStr(),
            "(op=101, recycle_id='0', recycle='(codever=0 path=/b active=true expire_time=-1 inode_used=0 "
            "space_used=0 threads=2)', prev=true, num=100, last=abc)");
}

TEST(RecycleTaskTest, FreshTaskIsUnknownAndLogsItsProgress) {
  RecycleTask fresh;
  EXPECT_EQ(fresh.task_type, RecycleTask::kUnknownType);
  EXPECT_EQ(fresh.task_status, RecycleTask::kUnknownStatus);
  EXPECT_EQ(fresh.ToStr(),
            "(code_ver=0, task_id=0, m_recycle_id=0, m_agent_id=0, m_target_path=, m_eid=, m_last_key=, "
            "m_owner_mds_id=0, m_task_progress=0/0, m_task_type=Unknown, m_task_status=Unknown)");

  RecycleTask t;
  t.task_id = 4;
  t.recycle_id = 2;
  t.agent_id = 9;
  t.target_path = "/b/";
  t.eid = "E";
  t.owner_mds_id = 3;
  t.succeed = 5;
  t.total = 8;
  // The failed count has no place in the expected text, so progress reads 5/8 whatever it holds.
  t.failed = 1;
  // Type 7 and status 9 lie past the named codes, unlike the fresh task's values, which are named
  // and log as Unknown.
  t.task_type = 7;
  t.task_status = 9;
  EXPECT_EQ(t.ToStr(),
            "(code_ver=0, task_id=4, m_recycle_id=2, m_agent_id=9, m_target_path=/b/, m_eid=E, m_last_key=, "
            "m_owner_mds_id=3, m_task_progress=5/8, m_task_type=Invalid, m_task_status=Invalid)")
      << "progress is succeed/total; unknown codes log as Invalid";
}

}  // namespace
}  // namespace recycle
