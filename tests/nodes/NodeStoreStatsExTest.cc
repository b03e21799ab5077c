/*
 * Checks what the metadata, storage and management node classes keep, replace and reset, and how
 * their stores answer queries by node id. The usual path is to fill a second node object with a
 * report and samples, hand it to the store's AddNode or the node's Update, and read the result
 * from the node that was there before. Queries are also made with ids that are not in the store,
 * where a text, an empty list or false must come back. Elapsed time is tested with a clock set by
 * the test, so nothing here sleeps.
 */
#include "nodes/NodeStoreStatsEx.h"
#include "support/LoopbackNodeEnv.h"

#include <gtest/gtest.h>

namespace node_store_stats_ex_test {
namespace {

NicAddressList Nics(uint8_t d) {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, d);
  return NicAddressList{nic};
}

// Written bytes cannot be given here, which is why the second storage mean below is expected to be
// 0.
HighResolutionStats Sample(uint64_t time, uint32_t queued = 0, uint32_t work = 0, uint64_t read = 0) {
  HighResolutionStats s;
  s.stats_time = time;
  s.queued_requests = queued;
  s.work_requests = work;
  s.bytes_read = read;
  return s;
}

TEST(NodeStoreStatsExTest, UsedFiguresNeverWrap) {
  LoopbackNodeEnv env;
  // Stands for a figure that nobody has reported yet. It must not enter a subtraction: either side
  // being unset has to give 0 used.
  constexpr uint64_t kUnset = NodeStoreMetaEx::kUnset;
  struct Case {
    // Used is total minus free, held at 0: 100 - 30 = 70, but 30 - 100 gives 0 where plain
    // unsigned arithmetic would give a huge number.
    uint64_t total, free, used;
  } cases[] = {{100, 30, 70}, {30, 100, 0}, {kUnset, kUnset, 0}, {100, kUnset, 0}, {kUnset, 5, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    NodeStoreStorageEx store{env};
    store.set_mgr_report_total_space(c.total);
    store.set_mgr_report_free_space(c.free);
    EXPECT_EQ(store.mgr_report_used_space(), c.used) << c.total << " " << c.free;
  }
  NodeStoreMetaEx meta{env};
  // A new store starts with the total unset, and the used figure derived from it must still read
  // 0.
  EXPECT_EQ(meta.mgr_report_total_inode(), kUnset);
  EXPECT_EQ(meta.mgr_report_used_inode(), 0u);
  EXPECT_EQ(meta.DiskSpaceUsedSum(), 0u);

  auto node = std::make_shared<MetaNodeEx>(env, "m1", 1, 1, 1, Nics(1));
  ServerReport report;
  // A single node reporting more free than total space: 10 - 20 would wrap, so the sum over the
  // nodes has to be held at 0 as well.
  report.disk_space_total = 10;
  report.disk_space_free = 20;
  node->SetReport(report, {}, {});
  meta.AddNode(node);
  EXPECT_EQ(meta.DiskSpaceTotalSum(), 10u);
  EXPECT_EQ(meta.DiskSpaceUsedSum(), 0u);
}

TEST(NodeStoreStatsExTest, StatisticsMergeKeepsIdentityVersionFeaturesAndNics) {
  LoopbackNodeEnv env;
  NodeStoreStorageEx store{env};
  // A plain Node goes in, yet the store gives back a StorageNodeEx under the same id: the store
  // makes an object of its own class from the heartbeat.
  auto heartbeat = std::make_shared<Node>(env, "s1", 4, 7000, 8000, Nics(4), nullptr);
  heartbeat->SetVersion(5, "7.3.0.1.1.1");
  BitStore features;
  features.SetSize(32);
  features.ClearBits();
  features.SetBit(4, true);
  heartbeat->SetFeatureFlags(&features);
  EXPECT_TRUE(store.AddNodeEx(heartbeat, nullptr));
  // Every later check reads through this pointer, so the statistics answer has to be merged into
  // this very object. Replacing it in the store would leave the old values here.
  auto stored = std::dynamic_pointer_cast<StorageNodeEx>(store.RefNode(4));
  ASSERT_TRUE(stored);
  // Puts the node down first, so that the "Up" further below can only come from the statistics
  // answer.
  stored->SetNotResponding();
  std::string status;
  EXPECT_FALSE(store.StatusStorage(4, &status));
  EXPECT_EQ(status, "Down");

  // What a statistics answer gives: no version, no features, no NICs.
  auto fresh = std::make_shared<StorageNodeEx>(env, "s1", 4, 0, 0, NicAddressList{});
  ServerReport report;
  report.session_count = 3;
  fresh->SetReport(report, {Sample(10, 0, 0, 100), Sample(20, 0, 0, 300)}, {{"net-a", {Sample(15, 0, 0, 200)}}});
  // False because id 4 is already stored. The report and the samples of `fresh` are taken over,
  // while its zero ports and empty NIC list must not replace what the heartbeat gave.
  EXPECT_FALSE(store.AddNode(fresh));
  EXPECT_TRUE(store.StatusStorage(4, &status));
  EXPECT_EQ(status, "Up");
  EXPECT_EQ(store.SessionCountStorage(4), 3u);
  EXPECT_EQ(stored->version_text(), "7.3.0.1.1.1");
  EXPECT_TRUE(stored->HasFeature(4));
  EXPECT_EQ(stored->conn_pool()->nic_list().size(), 1u);
  EXPECT_EQ(stored->udp_port(), 7000);
  // Mean of the bytes read and written per sample: (100 + 300) / 2 = 200, and nothing written.
  EXPECT_EQ(stored->averages(), std::make_pair(uint64_t{200}, uint64_t{0}));
  EXPECT_EQ(stored->newest_stats_time_ms(), 20u);
  // For an unknown id the call returns false as it does for a node that is down; only the text
  // tells the two apart.
  EXPECT_EQ(store.Status(99, &status), false);
  EXPECT_EQ(status, "Node not available!");
  EXPECT_FALSE(store.SetNodeIsUp(99, false));
}

TEST(NodeStoreStatsExTest, SampleListsAreBoundedInTheirOwnOrder) {
  LoopbackNodeEnv env;
  HighResStatsList batch;
  // 70 samples, ten more than a node keeps. All carry the same counts, so the means are 2 and 10
  // whichever samples are taken into them.
  for (uint64_t t = 1; t <= 70; ++t) batch.push_back(Sample(t, 2, 10));
  MetaNodeEx meta(env, "m", 1, 1, 1, Nics(1));
  StorageNodeEx storage(env, "s", 2, 1, 1, Nics(1));
  MetaNodeEx fresh_meta(env, "m", 1, 1, 1, {});
  StorageNodeEx fresh_storage(env, "s", 2, 1, 1, {});
  fresh_meta.SetReport({}, batch, {});
  fresh_storage.SetReport({}, batch, {});
  // Both nodes get the same ascending batch. Times 1 to 10 fall away as the oldest; the metadata
  // node then runs from 70 down to 11 and the storage node from 11 up to 70.
  meta.Update(&fresh_meta);
  storage.Update(&fresh_storage);
  HighResStatsList m = meta.high_res_stats();
  HighResStatsList s = storage.high_res_stats();
  ASSERT_EQ(m.size(), 60u);
  ASSERT_EQ(s.size(), 60u);
  // The end that holds the newest sample differs by class, so code that wants the latest one
  // should use newest_stats_time_ms, which gives 70 for both.
  EXPECT_EQ(m.front().stats_time, 70u);
  EXPECT_EQ(m.back().stats_time, 11u);
  EXPECT_EQ(s.front().stats_time, 11u);
  EXPECT_EQ(s.back().stats_time, 70u);
  EXPECT_EQ(meta.newest_stats_time_ms(), 70u);
  EXPECT_EQ(storage.newest_stats_time_ms(), 70u);
  EXPECT_EQ(meta.averages(), std::make_pair(uint64_t{2}, uint64_t{10}));

  // An empty batch keeps the means.
  MetaNodeEx empty(env, "m", 1, 1, 1, {});
  meta.Update(&empty);
  EXPECT_EQ(meta.averages(), std::make_pair(uint64_t{2}, uint64_t{10}));
}

TEST(NodeStoreStatsExTest, NodeQueriesByIdAndTheRootTexts) {
  LoopbackNodeEnv env;
  NodeStoreMetaEx meta{env};
  // Without a root node both texts are empty, with no error text in their place.
  EXPECT_EQ(meta.GetRootMetaNodeName(), "");
  EXPECT_EQ(meta.GetRootMetaNodeIDWithTypeStr(), "");
  EXPECT_TRUE(meta.AddNodeEx(std::make_shared<Node>(env, "meta01", 3, 7000, 8000, Nics(3), nullptr), nullptr));
  EXPECT_TRUE(meta.AddNodeEx(std::make_shared<Node>(env, "meta02", 5, 7000, 8000, Nics(5), nullptr), nullptr));
  // The root must be a node that can be looked up for its name, so the nodes are added before it
  // is set.
  ASSERT_TRUE(meta.SetRootNodeID(3, false, false));
  EXPECT_EQ(meta.GetRootMetaNodeName(), "meta01");
  EXPECT_EQ(meta.GetRootMetaNodeIDWithTypeStr(), "mds.meta01.3");
  EXPECT_EQ(meta.GetRootMetaNodeAsTypedNodeID(), "mds.meta01.3");
  EXPECT_EQ(meta.IsRootMetaNode(3), "Yes");
  EXPECT_EQ(meta.IsRootMetaNode(5), "No");

  // General information: replaced whole, copied out, untouched when absent.
  GeneralNodeInfo info;
  ASSERT_TRUE(meta.GetGeneralMetaNodeInfo(5, &info));
  EXPECT_EQ(info.log_file_path, "/var/log/lorm-mds.log");
  auto stored = std::dynamic_pointer_cast<MetaNodeEx>(meta.RefNode(5));
  ASSERT_TRUE(stored);
  // Set through the pointer from RefNode and read back through the store, which shows that RefNode
  // gives the stored node itself and not a copy.
  stored->set_general_info({"text", {1, 2, 3, 4}, "/x.log"});
  ASSERT_TRUE(meta.GetGeneralMetaNodeInfo(5, &info));
  EXPECT_EQ(info.info_text, "text");
  EXPECT_EQ(info.info_values[3], 4u);
  GeneralNodeInfo untouched{"keep", {}, ""};
  // On an unknown id the output must stay as the caller filled it, so callers have to look at the
  // return value before they use it.
  EXPECT_FALSE(meta.GetGeneralMetaNodeInfo(9, &untouched));
  EXPECT_EQ(untouched.info_text, "keep");

  // An ASSERT because the next line calls front(), which is undefined on an empty list.
  ASSERT_EQ(meta.GetMetaNodeNicList(5).size(), 1u);
  EXPECT_EQ(meta.GetMetaNodeNicList(5).front().ip.ToStr(), "127.0.0.5");
  EXPECT_TRUE(meta.GetMetaNodeNicList(9).empty());

  NodeStoreStorageEx storage{env};
  EXPECT_TRUE(storage.AddNodeEx(std::make_shared<Node>(env, "s1", 4, 7000, 8000, Nics(4), nullptr), nullptr));
  ASSERT_TRUE(storage.GetGeneralStorageNodeInfo(4, &info));
  EXPECT_EQ(info.log_file_path, "/var/log/lorm-oss.log");
  EXPECT_EQ(storage.GetStorageNodeNicList(4).size(), 1u);
  EXPECT_EQ(storage.TimeSinceLastMessageStorage(9), "Node not available!");
}

TEST(NodeStoreStatsExTest, TimeSinceLastMessageCountsWholeSeconds) {
  LoopbackNodeEnv env;
  NodeStoreMetaEx meta{env};
  EXPECT_TRUE(meta.AddNodeEx(std::make_shared<Node>(env, "meta01", 3, 7000, 8000, Nics(3), nullptr), nullptr));
  // The base for the test clock. Elapsed time is counted from this heartbeat, so the cases hold
  // whatever the real time is.
  const timespec beat = meta.RefNode(3)->GetLastHeartbeatTime().At();
  struct Case {
    // Parts of a second are cut off, not rounded: 999 ms gives 0 and 2500 ms gives 2. Seconds are
    // not turned into minutes, so 61000 ms reads "61 seconds".
    long elapsed_ms;
    const char* text;
  } cases[] = {{0, "0 seconds"}, {999, "0 seconds"}, {2500, "2 seconds"}, {61000, "61 seconds"}};
  for (const auto& c : cases) {
    // The lambda refers to `beat` and to the current entry of `cases`. Both live until the test
    // ends, so the clock left in place after the loop stays usable for the last query.
    meta.set_clock([&] {
      timespec now = beat;
      now.tv_sec += c.elapsed_ms / 1000;
      now.tv_nsec += (c.elapsed_ms % 1000) * 1000000L;
      // A timespec needs its nanoseconds below one second, so the excess is carried. A heartbeat
      // at x.7 s plus 2500 ms gives 1.2 s in the nanosecond part, which becomes one more second
      // and 0.2 s.
      if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
      }
      return now;
    });
    EXPECT_EQ(meta.TimeSinceLastMessageMeta(3), c.text) << c.elapsed_ms;
  }
  EXPECT_EQ(meta.TimeSinceLastMessageMeta(9), "Node not available!");
}

// What Initialize resets differs by class: a metadata node keeps its
// session count and means, a storage node starts them over; both keep their
// samples.
template <typename NodeEx>
void CheckInitialize(bool keeps_session_and_means, const char* log_file) {
  SCOPED_TRACE(log_file);
  LoopbackNodeEnv env;
  NodeEx node(env, "n", 1, 1, 1, Nics(1));
  NodeEx fresh(env, "n", 1, 1, 1, {});
  // Every figure set here differs from its reset value, so a field that Initialize forgets shows
  // up.
  ServerReport report;
  report.flag = true;
  report.counters[0] = 7;
  report.session_count = 3;
  report.disk_space_total = 10;
  report.disk_space_free = 4;
  // One sample that gives both classes a mean other than zero: 2 queued and 10 at work for a
  // metadata node, 100 bytes read for a storage node.
  fresh.SetReport(report, {Sample(5, 2, 10, 100)}, {});
  node.Update(&fresh);
  node.set_is_up(false);
  node.set_general_info({"info", {1, 2, 3, 4}, "/elsewhere.log"});
  const auto means = node.averages();
  // With means of zero, keeping them and starting them over would look the same, so the test stops
  // here in that case.
  ASSERT_NE(means, std::make_pair(uint64_t{0}, uint64_t{0}));

  node.Initialize();
  EXPECT_TRUE(node.is_up());
  EXPECT_TRUE(node.responding());
  ServerReport after = node.report();
  EXPECT_FALSE(after.flag);
  EXPECT_EQ(after.counters[0], 0u);
  EXPECT_EQ(after.disk_space_total, 0u);
  EXPECT_EQ(after.disk_space_free, 0u);
  EXPECT_EQ(after.session_count, keeps_session_and_means ? 3u : 0u);
  EXPECT_EQ(node.averages(), keeps_session_and_means ? means : std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_EQ(node.general_info().info_text, "");
  // The path goes back to the default of the node's class and is not left empty like the text.
  EXPECT_EQ(node.general_info().log_file_path, log_file);
  // The sample and its time outlive the reset even in a storage node, whose means are zero until
  // new samples come in.
  EXPECT_EQ(node.high_res_stats().size(), 1u);
  EXPECT_EQ(node.newest_stats_time_ms(), 5u);
}

TEST(NodeStoreStatsExTest, InitializeResetsWhatEachClassReportsAndKeepsTheSamples) {
  LoopbackNodeEnv env;
  CheckInitialize<MetaNodeEx>(true, "/var/log/lorm-mds.log");
  CheckInitialize<StorageNodeEx>(false, "/var/log/lorm-oss.log");

  // The management node has its own spelling, `initialize` and `IsUp`, and does not fit the
  // template above, so it is checked separately.
  MgrNodeEx mgr(env, "m", 1, 1, 1, Nics(1));
  mgr.set_general_info({"info", {1, 2, 3, 4}, "/elsewhere.log"});
  mgr.initialize();
  EXPECT_TRUE(mgr.IsUp());
  EXPECT_EQ(mgr.general_info().info_text, "");
  EXPECT_EQ(mgr.general_info().log_file_path, "/var/log/lorm-mgr.log");
}

}  // namespace
}  // namespace node_store_stats_ex_test
