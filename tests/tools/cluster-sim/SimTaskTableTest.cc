// The stand-in's task lines: what they seed, and the lines refused. The
// table's answers are exercised by the agent's task operations
// (tests/task).
#include "cluster-sim/SimTaskTable.h"

#include <gtest/gtest.h>

#include <string>

#include "cluster-sim/SimClusterFile.h"

namespace {

// Parses task lines into a cluster description, checks the fields they give, and seeds a task
// table from the result to check ids and repeated seeding. No connection is involved. At the end,
// faulty lines are parsed one at a time and must all be refused.
TEST(SimTaskFileTest, LinesSeedTasks) {
  const std::string text =
      "task 4 bucketlink preload success 5 path=/linked threads=2 agent=515\n"
      "task 9 projectquota deletequota wait 3 path=/gone\n"
      "task 11 projectquota addquota success 7 path=/p progress=40,38,2 start=1767225600 end=1767225660\n";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, [](sim::SimRole) -> uint16_t { return 0; }, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->tasks.size(), 3u);
  EXPECT_EQ(desc->tasks[0].id, 4u);
  EXPECT_EQ(desc->tasks[0].type, task::TaskType::kBucketlink);
  EXPECT_EQ(desc->tasks[0].op, task::TaskOp::kPreload);
  EXPECT_EQ(desc->tasks[0].status, task::TaskStatus::kSuccess);
  EXPECT_EQ(desc->tasks[0].load_id, 5u);
  EXPECT_EQ(desc->tasks[0].path, "/linked");
  EXPECT_EQ(desc->tasks[0].threads, 2u);
  EXPECT_EQ(desc->tasks[0].agent_id, 515u);
  // This line gives no thread count, so the task gets one thread.
  EXPECT_EQ(desc->tasks[1].op, task::TaskOp::kDeleteQuota);
  EXPECT_EQ(desc->tasks[1].threads, 1u);
  // A quota task's path is that of its quota data, which is what its record
  // carries on the wire.
  EXPECT_EQ(desc->tasks[1].delete_quota.path, "/gone");
  EXPECT_EQ(desc->tasks[1].path, "");
  const task::Task& quota = desc->tasks[2];
  EXPECT_EQ(quota.add_quota.path, "/p");
  EXPECT_EQ(quota.path, "");
  // The three progress numbers are total, succeeded and failed, here 40 = 38 + 2.
  EXPECT_EQ(quota.total, 40u);
  EXPECT_EQ(quota.success, 38u);
  EXPECT_EQ(quota.failed, 2u);
  // Lines give times in seconds and tasks hold nanoseconds, hence the factor of a billion.
  EXPECT_EQ(quota.start, 1767225600LL * 1000000000);
  EXPECT_EQ(quota.end, 1767225660LL * 1000000000);
  EXPECT_EQ(desc->tasks[0].start, 0) << "no time given";

  sim::SimTaskTable table;
  table.Seed(desc->tasks);
  // The highest seeded id is 11, so the new task gets 12; the gaps between 4, 9 and 11 are not
  // filled.
  EXPECT_EQ(table.Add(task::Task{}), 12u) << "new tasks take ids after the seeded ones";
  // Seeding again neither doubles the three tasks nor drops the added one, which makes four.
  table.Seed(desc->tasks);
  EXPECT_EQ(table.Tasks().size(), 4u) << "the same seeds again keep what changed";

  // The last line fails on range, not form: 9223372037 seconds in nanoseconds exceeds the signed
  // 64-bit limit of about 9.223372036 * 10^18.
  for (const char* bad : {"task 0 tiering preload wait 1\n", "task 1 other preload wait 1\n",
                          "task 1 tiering copy wait 1\n", "task 1 tiering preload later 1\n",
                          "task 1 tiering preload wait\n", "task 1 tiering preload wait 1 size=3\n",
                          "task 1 tiering preload wait 1 progress=1,2\n", "task 1 tiering preload wait 1 start=x\n",
                          "task 1 tiering preload wait 1 end=9223372037\n"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(bad, [](sim::SimRole) -> uint16_t { return 0; }, &error)) << bad;
  }
}

}  // namespace
