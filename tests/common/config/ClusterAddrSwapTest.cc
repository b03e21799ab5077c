// cluster_addr's check-and-swap: the check sees the value the swap replaces,
// also when other threads swap at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/config/ICommonConfig.h"

namespace {

TEST(ClusterAddrSwapTest, RefusedCheckLeavesTheValue) {
  ICommonConfig config;
  config.SetClusterAddr("10.0.0.1");
  std::string seen;
  EXPECT_FALSE(config.ReplaceClusterAddrIf(
      [&seen](const std::string& current) {
        seen = current;
        return false;
      },
      "10.0.0.2"));
  EXPECT_EQ(seen, "10.0.0.1");
  EXPECT_EQ(config.ClusterAddr(), "10.0.0.1");
  EXPECT_TRUE(config.ReplaceClusterAddrIf([](const std::string& current) { return current == "10.0.0.1"; },
                                          "10.0.0.2"));
  EXPECT_EQ(config.ClusterAddr(), "10.0.0.2");
}

// Each thread replaces the value it read by its successor only if nobody
// changed it in between. Were the check and the swap two steps, two threads
// could both pass the check for the same value and one step would be lost.
TEST(ClusterAddrSwapTest, CheckAndSwapAreOneStep) {
  ICommonConfig config;
  config.SetClusterAddr("0");
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::atomic<int> swaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&config, &swaps] {
      for (int i = 0; i < kRounds; ++i) {
        std::string read = config.ClusterAddr();
        std::string next = std::to_string(std::stoi(read) + 1);
        if (config.ReplaceClusterAddrIf([&read](const std::string& current) { return current == read; }, next)) {
          swaps.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(config.ClusterAddr(), std::to_string(swaps.load()));
}

}  // namespace
