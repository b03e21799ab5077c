#include "nodes/NodeStoreStatsEx.h"

#include <gtest/gtest.h>

namespace {

NicAddressList Nics(uint8_t d) {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, d);
  return NicAddressList{nic};
}

HighResolutionStats Sample(uint64_t time, uint32_t queued = 0, uint32_t work = 0, uint64_t read = 0) {
  HighResolutionStats s;
  s.stats_time = time;
  s.reserved = queued;
  s.work_requests = work;
  s.bytes_read = read;
  return s;
}

TEST(NodeStoreStatsExTest, UsedFiguresNeverWrap) {
  constexpr uint64_t kUnset = NodeStoreMetaEx::kUnset;
  struct Case {
    uint64_t total, free, used;
  } cases[] = {{100, 30, 70}, {30, 100, 0}, {kUnset, kUnset, 0}, {100, kUnset, 0}, {kUnset, 5, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    NodeStoreStorageEx store;
    store.set_mgr_report_total_space(c.total);
    store.set_mgr_report_free_space(c.free);
    EXPECT_EQ(store.mgr_report_used_space(), c.used) << c.total << " " << c.free;
  }
  NodeStoreMetaEx meta;
  EXPECT_EQ(meta.mgr_report_total_inode(), kUnset);
  EXPECT_EQ(meta.mgr_report_used_inode(), 0u);
  EXPECT_EQ(meta.DiskSpaceUsedSum(), 0u);

  auto node = std::make_shared<MetaNodeEx>("m1", 1, 1, 1, Nics(1));
  ServerReport report;
  report.disk_space_total = 10;
  report.disk_space_free = 20;
  node->SetReport(report, {}, {});
  meta.AddNode(node);
  EXPECT_EQ(meta.DiskSpaceTotalSum(), 10u);
  EXPECT_EQ(meta.DiskSpaceUsedSum(), 0u);
}

TEST(NodeStoreStatsExTest, StatisticsMergeKeepsIdentityVersionFeaturesAndNics) {
  NodeStoreStorageEx store;
  auto heartbeat = std::make_shared<Node>("s1", 4, 7000, 8000, Nics(4), nullptr);
  heartbeat->SetVersion(5, "7.3.0.1.1.1");
  BitStore features;
  features.SetSize(32);
  features.ClearBits();
  features.SetBit(4, true);
  heartbeat->SetFeatureFlags(&features);
  EXPECT_TRUE(store.AddNodeEx(heartbeat, nullptr));
  auto stored = std::dynamic_pointer_cast<StorageNodeEx>(store.RefNode(4));
  ASSERT_TRUE(stored);
  stored->SetNotResponding();
  std::string status;
  EXPECT_FALSE(store.StatusStorage(4, &status));
  EXPECT_EQ(status, "Down");

  // What a statistics answer gives: no version, no features, no NICs.
  auto fresh = std::make_shared<StorageNodeEx>("s1", 4, 0, 0, NicAddressList{});
  ServerReport report;
  report.session_count = 3;
  fresh->SetReport(report, {Sample(10, 0, 0, 100), Sample(20, 0, 0, 300)}, {{"net-a", {Sample(15, 0, 0, 200)}}});
  EXPECT_FALSE(store.AddNode(fresh));
  EXPECT_TRUE(store.StatusStorage(4, &status));
  EXPECT_EQ(status, "Up");
  EXPECT_EQ(store.SessionCountStorage(4), 3u);
  EXPECT_EQ(stored->version_text(), "7.3.0.1.1.1");
  EXPECT_TRUE(stored->HasFeature(4));
  EXPECT_EQ(stored->conn_pool()->nic_list().size(), 1u);
  EXPECT_EQ(stored->udp_port(), 7000);
  EXPECT_EQ(stored->averages(), std::make_pair(uint64_t{200}, uint64_t{0}));
  EXPECT_EQ(stored->newest_stats_time_ms(), 20u);
  EXPECT_EQ(store.Status(99, &status), false);
  EXPECT_EQ(status, "Node not available!");
  EXPECT_FALSE(store.SetNodeIsUp(99, false));
}

TEST(NodeStoreStatsExTest, SampleListsAreBoundedInTheirOwnOrder) {
  HighResStatsList batch;
  for (uint64_t t = 1; t <= 70; ++t) batch.push_back(Sample(t, 2, 10));
  MetaNodeEx meta("m", 1, 1, 1, Nics(1));
  StorageNodeEx storage("s", 2, 1, 1, Nics(1));
  MetaNodeEx fresh_meta("m", 1, 1, 1, {});
  StorageNodeEx fresh_storage("s", 2, 1, 1, {});
  fresh_meta.SetReport({}, batch, {});
  fresh_storage.SetReport({}, batch, {});
  meta.Update(&fresh_meta);
  storage.Update(&fresh_storage);
  HighResStatsList m = meta.high_res_stats();
  HighResStatsList s = storage.high_res_stats();
  ASSERT_EQ(m.size(), 60u);
  ASSERT_EQ(s.size(), 60u);
  EXPECT_EQ(m.front().stats_time, 70u);
  EXPECT_EQ(m.back().stats_time, 11u);
  EXPECT_EQ(s.front().stats_time, 11u);
  EXPECT_EQ(s.back().stats_time, 70u);
  EXPECT_EQ(meta.newest_stats_time_ms(), 70u);
  EXPECT_EQ(storage.newest_stats_time_ms(), 70u);
  EXPECT_EQ(meta.averages(), std::make_pair(uint64_t{2}, uint64_t{10}));

  // An empty batch keeps the means.
  MetaNodeEx empty("m", 1, 1, 1, {});
  meta.Update(&empty);
  EXPECT_EQ(meta.averages(), std::make_pair(uint64_t{2}, uint64_t{10}));
}

}  // namespace
