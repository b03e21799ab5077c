// The stand-in's task lines: what they seed, and the lines refused. The
// table's answers are exercised by the agent's task operations
// (tests/task).
#include "cluster-sim/SimTaskTable.h"

#include <gtest/gtest.h>

#include <string>

#include "cluster-sim/SimClusterFile.h"

namespace {

TEST(SimTaskFileTest, LinesSeedTasks) {
  const std::string text =
      "task 4 bucketlink preload success 5 path=/linked threads=2 agent=515\n"
      "task 9 projectquota deletequota wait 3\n";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, [](sim::SimRole) -> uint16_t { return 0; }, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->tasks.size(), 2u);
  EXPECT_EQ(desc->tasks[0].id, 4u);
  EXPECT_EQ(desc->tasks[0].type, task::TaskType::kBucketlink);
  EXPECT_EQ(desc->tasks[0].op, task::TaskOp::kPreload);
  EXPECT_EQ(desc->tasks[0].status, task::TaskStatus::kSuccess);
  EXPECT_EQ(desc->tasks[0].load_id, 5u);
  EXPECT_EQ(desc->tasks[0].path, "/linked");
  EXPECT_EQ(desc->tasks[0].threads, 2u);
  EXPECT_EQ(desc->tasks[0].agent_id, 515u);
  EXPECT_EQ(desc->tasks[1].op, task::TaskOp::kDeleteQuota);
  EXPECT_EQ(desc->tasks[1].threads, 1u);

  sim::SimTaskTable table;
  table.Seed(desc->tasks);
  EXPECT_EQ(table.Add(task::Task{}), 10u) << "new tasks take ids after the seeded ones";
  table.Seed(desc->tasks);
  EXPECT_EQ(table.Tasks().size(), 3u) << "the same seeds again keep what changed";

  for (const char* bad : {"task 0 tiering preload wait 1\n", "task 1 other preload wait 1\n",
                          "task 1 tiering copy wait 1\n", "task 1 tiering preload later 1\n",
                          "task 1 tiering preload wait\n", "task 1 tiering preload wait 1 size=3\n"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(bad, [](sim::SimRole) -> uint16_t { return 0; }, &error)) << bad;
  }
}

}  // namespace
