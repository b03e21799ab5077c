// The task answer: its empty form, entries by id with the record part their
// type and operation select, repeated ids and counts beyond the payload.
#include "net/messages/task/TaskOpRespMsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/messages/MessageDecode.h"

namespace task {
namespace {

// A record's fixed part: code version 1, id, load id 3, type, agent id 4,
// status 2, operation, five u64 values 0.
std::string Fixed(uint64_t id, TaskType type, uint32_t operation) {
  char buf[160];
  // %02X sets a minimum width, not a maximum: an id, type or operation above 0xFF would print a
  // third digit and shift the rest of the record, so each must fit in one byte.
  snprintf(buf, sizeof buf, "01000000 %02X00000000000000 03000000 %02X000000 04000000 02000000 %02X000000",
           static_cast<unsigned>(id), static_cast<unsigned>(type), operation);
  return std::string(buf) + std::string(5 * 16, '0');
}
// The map key in front of each record; the record carries an id of its own.
std::string Key(uint64_t id) {
  char buf[32];
  snprintf(buf, sizeof buf, " %02X00000000000000 ", static_cast<unsigned>(id));
  return buf;
}
// The length 2 leaves out the NUL, and the three bytes 2F 70 00 are not padded, so the thread
// count starts at byte 7.
const std::string kPreloadPart = "02000000 2F7000 05000000";  // "/p", 5 threads

TEST(TaskOpRespMsgTest, EmptyAnswer) {
  TaskOpRespMsg msg;
  msg.op = 3;
  msg.result = 0;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("03000000 00000000 00000000"));
  msg.compat_flags = NetMessage::kCompatFlagDefault | NetMessage::kCompatFlagExtra;
  // 12 bytes for op, result and count, and 4 more for the extra word that the flags switch on.
  EXPECT_EQ(msgcheck::Payload(msg).size(), 16u);
  EXPECT_EQ(msg.ToStr(), "(op=3, err=OK)");
}

TEST(TaskOpRespMsgTest, EntriesCarryTheSelectedPart) {
  GoldenDecode decode;
  TaskOpRespMsg msg;
  // Type kBucketlink with operation 1 brings the preload part; kTiering with 0 has none, so the
  // second key must start right after the first part's 11 bytes.
  ASSERT_TRUE(decode(msg, 0,
                     "03000000 00000000 02000000" + Key(7) + Fixed(7, TaskType::kBucketlink, 1) +
                         kPreloadPart + Key(9) + Fixed(9, TaskType::kTiering, 0)));
  ASSERT_EQ(msg.tasks.size(), 2u);
  EXPECT_EQ(msg.tasks.at(7).path, "/p");
  EXPECT_EQ(msg.tasks.at(7).threads, 5u);
  EXPECT_EQ(msg.tasks.at(9).threads, 1u) << "a record without the preload part keeps 1";
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
}

TEST(TaskOpRespMsgTest, RepeatedIdReadsIntoTheSameEntry) {
  GoldenDecode decode;
  TaskOpRespMsg msg;
  // The second record sits under key 7 but holds id 8, which shows that entries are filed by the
  // key and not by the record's id.
  ASSERT_TRUE(decode(msg, 0,
                     "03000000 00000000 02000000" + Key(7) + Fixed(7, TaskType::kBucketlink, 1) +
                         kPreloadPart + Key(7) + Fixed(8, TaskType::kTiering, 0)));
  ASSERT_EQ(msg.tasks.size(), 1u);
  EXPECT_EQ(msg.tasks.at(7).id, 8u) << "the second record's fields replace the first's";
  EXPECT_EQ(msg.tasks.at(7).type, TaskType::kTiering);
  EXPECT_EQ(msg.tasks.at(7).threads, 5u) << "what the second record does not carry stays";
}

TEST(TaskOpRespMsgTest, CountBeyondThePayloadFails) {
  GoldenDecode decode;
  TaskOpRespMsg msg;
  EXPECT_FALSE(decode(msg, 0, "03000000 00000000 02000000" + Key(9) + Fixed(9, TaskType::kTiering, 0)));
  // Announces 2^32-1 entries with no byte left for the first.
  EXPECT_FALSE(decode(msg, 0, "03000000 00000000 FFFFFFFF"));
  EXPECT_FALSE(decode(msg, 0, "03000000 00000000")) << "the count is not optional";
}

}  // namespace
}  // namespace task
