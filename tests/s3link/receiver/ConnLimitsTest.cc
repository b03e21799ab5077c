// The receiver's connection bounds: derived from the open-files limit, and
// counted per address and in all.
#include "s3link/receiver/ConnLimits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <thread>
#include <vector>

namespace {

in6_addr Peer(const char* text) {
  in6_addr addr{};
  EXPECT_EQ(inet_pton(AF_INET6, text, &addr), 1) << text;
  return addr;
}

TEST(ConnLimitsTest, BoundsFollowTheOpenFilesLimit) {
  struct Case {
    uint64_t open_files;
    int slots;
    int total;
    int per_peer;
  } cases[] = {
      {0, 20480, 20480, 5120},        // not known: the slots
      {1048576, 20480, 20480, 5120},  // more than the slots
      {40960, 20480, 20480, 5120},
      {1024, 20480, 512, 128},  // a service manager's default
      {256, 20480, 128, 32},
      {3, 20480, 1, 1},
      {1, 64, 1, 1},
  };
  for (const auto& c : cases) {
    ConnBounds bounds = ConnLimitsFor(c.open_files, c.slots);
    EXPECT_EQ(bounds.total, c.total) << c.open_files;
    EXPECT_EQ(bounds.per_peer, c.per_peer) << c.open_files;
  }
}

TEST(ConnLimitsTest, AdmitsWithinBothBoundsAndReleases) {
  ConnLimits limits(ConnBounds{3, 2});
  const in6_addr a = Peer("::ffff:10.0.0.1");
  const in6_addr b = Peer("::ffff:10.0.0.2");
  const in6_addr c = Peer("fd00::3");
  struct Step {
    const in6_addr* peer;
    bool admit;  // false: release
    bool admitted;
    int total;
  } steps[] = {
      {&a, true, true, 1},  {&a, true, true, 2},  {&a, true, false, 2},  // a's share
      {&b, true, true, 3},  {&c, true, false, 3},                        // all taken
      {&a, false, false, 2}, {&c, true, true, 3},  {&b, false, false, 2},
      {&a, true, true, 3},
  };
  int i = 0;
  for (const Step& step : steps) {
    if (step.admit) {
      EXPECT_EQ(limits.Admit(*step.peer), step.admitted) << "step " << i;
    } else {
      limits.Release(*step.peer);
    }
    EXPECT_EQ(limits.Total(), step.total) << "step " << i;
    i++;
  }
  EXPECT_EQ(limits.OfPeer(a), 2);
  EXPECT_EQ(limits.OfPeer(b), 0);
  EXPECT_EQ(limits.OfPeer(c), 1);
  // Bounds below one count as one.
  ConnLimits tiny(ConnBounds{0, -4});
  EXPECT_TRUE(tiny.Admit(a));
  EXPECT_FALSE(tiny.Admit(b));
}

// The loop admits while the workers that answered release: the counts stay
// exact under both at once.
TEST(ConnLimitsTest, AdmitsAndReleasesFromManyThreadsKeepExactCounts) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  ConnLimits limits(ConnBounds{kThreads * 2, 2});
  std::vector<in6_addr> peers;
  for (int i = 0; i < kThreads; i++) peers.push_back(Peer(("fd00::" + std::to_string(i + 1)).c_str()));
  std::vector<int> refused(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; round++) {
        if (!limits.Admit(peers[t])) {
          refused[t]++;
          continue;
        }
        limits.Release(peers[t]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; t++) {
    // Each thread holds at most one of its address's two places.
    EXPECT_EQ(refused[t], 0) << t;
    EXPECT_EQ(limits.OfPeer(peers[t]), 0) << t;
  }
  EXPECT_EQ(limits.Total(), 0);
}

}  // namespace
