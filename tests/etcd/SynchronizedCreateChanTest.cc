/*
 * Tests the record that a search for an etcd channel shares between its work items: which offered
 * channel it keeps, what it logs and publishes, and how giving up waits for running items. The
 * ranking is checked by replaying offers in order on a fresh record, the waiting with a second
 * thread.
 */
#include "etcd/SynchronizedCreateChan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/toolkit/LogCapture.h"

namespace {

// An offer to the record; `first` keeps a provisional channel instead.
struct Offer {
  // Index into the test's channels; the uri offered with it is "ep" plus this number.
  int chan;
  bool leader;
  bool found_leader;
  bool first = false;
};

TEST(SynchronizedCreateChanTest, KeepsTheBetterChannel) {
  // Channels are not connected until used; only their identity matters.
  std::vector<std::shared_ptr<grpc::Channel>> chans;
  // Three separate channel objects, on ports 9 to 11, so comparing pointers tells which one was
  // kept.
  for (int i = 0; i < 3; ++i)
    chans.push_back(grpc::CreateChannel("127.0.0.1:" + std::to_string(9 + i), grpc::InsecureChannelCredentials()));
  struct Case {
    const char* name;
    std::vector<Offer> offers;
    // The index of the channel expected to remain, followed by the two flags expected with it. In
    // the provisional case, 0 is kept first, 1 replaces it as a found member, and 2 comes too
    // late, so kept is 1.
    int kept;
    bool leader;
    bool found_leader;
  } cases[] = {
      {"first member kept", {{0, false, false}}, 0, false, false},
      {"leader replaces a member", {{0, false, false}, {1, true, true}}, 1, true, true},
      {"member does not replace the leader", {{1, true, true}, {0, false, true}}, 1, true, true},
      {"second leader does not replace the first", {{1, true, true}, {2, true, true}}, 1, true, true},
      {"found member replaces a provisional one once",
       {{0, false, false, true}, {1, false, true}, {2, false, true}}, 1, false, true},
      {"unfound member keeps the provisional one", {{0, false, false, true}, {1, false, false}}, 0, false, false},
      {"leader replaces a found member", {{0, false, true}, {1, true, true}}, 1, true, true},
      {"provisional after a leader changes nothing", {{1, true, true}, {0, false, false, true}}, 1, true, true},
  };
  for (const auto& c : cases) {
    etcd::SynchronizedCreateChan record({"http://a", "http://b"});
    for (const auto& o : c.offers) {
      std::string uri = "ep" + std::to_string(o.chan);
      if (o.first)
        record.KeepFirst(chans[o.chan], uri);
      else
        record.set_chan_ptr(chans[o.chan], o.leader, uri, o.found_leader);
    }
    EXPECT_EQ(record.chan(), chans[c.kept]) << c.name;
    EXPECT_EQ(record.uri(), "ep" + std::to_string(c.kept)) << c.name;
    EXPECT_EQ(record.leader(), c.leader) << c.name;
    EXPECT_EQ(record.found_leader(), c.found_leader) << c.name;
  }
}

TEST(SynchronizedCreateChanTest, LogsChangesAndPublishesTheLeaderOnce) {
  LogCapture log;
  auto chan = grpc::CreateChannel("127.0.0.1:9", grpc::InsecureChannelCredentials());
  etcd::SynchronizedCreateChan record({"http://10.0.0.1:2379", "10.0.0.2:2379"});
  // The scheme is stripped where there is one; the second endpoint has none and stays as it is.
  EXPECT_EQ(record.cluster_info().endpoints, (std::vector<std::string>{"10.0.0.1:2379", "10.0.0.2:2379"}));
  EXPECT_EQ(record.work_count(), 3u);
  record.set_chan_ptr(chan, true, "10.0.0.2:2379", true);
  record.set_chan_ptr(chan, false, "10.0.0.1:2379", true);
  // Two offers but one log line: the second is a plain member, which does not displace the leader,
  // so nothing changes.
  EXPECT_EQ(log.Find("DBG", "set chan leader=").size(), 1u);
  EXPECT_FALSE(log.Find("DBG", "set chan leader=true uri=10.0.0.2:2379 found_leader=true").empty());
  record.PublishLeaderEndpoints({"b", "c"});
  // The first published set stands, so "d" does not appear below.
  record.PublishLeaderEndpoints({"d"});
  EXPECT_EQ(record.leader_endpoints(), (std::set<std::string>{"b", "c"}));
}

TEST(SynchronizedCreateChanTest, AbandonWaitsForRunningItemsAndTurnsLaterOnesAway) {
  etcd::SynchronizedCreateChan record({});
  // This thread plays the running item; its Leave comes only after the checks that Abandon is
  // still waiting.
  ASSERT_TRUE(record.Enter());
  std::atomic<bool> abandoned{false};
  std::thread giving_up([&] {
    record.Abandon();
    abandoned = true;
  });
  // Once the search is marked abandoned no item enters, but Abandon does
  // not return while the running one has not left.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (record.Enter()) {
    // Each successful probe is undone at once, so that only the first Enter stays outstanding.
    record.Leave();
    // Bounds the spin. The break still reaches the Leave and join below, so the thread is not left
    // unjoined.
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the search was never marked abandoned";
      break;
    }
    std::this_thread::yield();
  }
  EXPECT_FALSE(abandoned.load());
  record.Leave();
  giving_up.join();
  EXPECT_TRUE(abandoned.load());
  // Abandonment is permanent: the record refuses entry even with no item running.
  EXPECT_FALSE(record.Enter());
}

}  // namespace
