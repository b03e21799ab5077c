// The statistics views of the metadata and storage stores: request series
// merged across nodes (stale nodes left out, points only where every node
// has a sample close to the others, 64-bit sums), the copied lists and the
// disk series with its moving mean, and the warnings when there is no data.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/StatsHelper.h"
#include "support/LoopbackNodeEnv.h"
#include "nodes/NodeStoreStatsEx.h"

namespace {

using Times = std::list<uint64_t>;

// One sample as a server reports it.
struct Point {
  // The tables brace-initialise points by position, so the field order matters: {1000, 2, 3, 20,
  // 2} is time 1000 ms, 2 queued, 3 at work, 20 bytes read and 2 written. Figures left off the end
  // are zero.
  uint64_t time;
  uint32_t queued = 0;
  uint32_t work = 0;
  uint64_t read = 0;
  uint64_t written = 0;
};

HighResolutionStats SampleOf(const Point& p) {
  HighResolutionStats s;
  s.stats_time = p.time;
  s.queued_requests = p.queued;
  s.work_requests = p.work;
  s.bytes_read = p.read;
  s.bytes_written = p.written;
  return s;
}

// The points in time order as the node class keeps them: newest first for
// a metadata node, oldest first for a storage node.
template <typename NodeEx>
HighResStatsList ListOf(const std::vector<Point>& points) {
  HighResStatsList list;
  for (const Point& p : points) {
    // Nothing is sorted here, so the points must come in ascending time. From 1000 and 2000,
    // push_front leaves 2000 at the front and push_back leaves 1000 there.
    if (NodeEx::kNewestFirstLists) {
      list.push_front(SampleOf(p));
    } else {
      list.push_back(SampleOf(p));
    }
  }
  return list;
}

NicAddressList Nics(uint8_t d) {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, d);
  return NicAddressList{nic};
}

// Stores a node with the given lists (points in time order) under id
// `id`, named "n<id>".
template <typename NodeEx, typename Store>
void AddNodeWith(Store& store, uint32_t id, const std::vector<Point>& general,
                 const std::map<std::string, std::vector<Point>>& by_cidr = {}) {
  // The id also becomes the last number of the loopback address, cut to 8 bits, so ids up to 255
  // give distinct addresses.
  auto node = std::make_shared<NodeEx>(store.env(), "n" + std::to_string(id), id, 1, 1, Nics(static_cast<uint8_t>(id)));
  HighResStatsByCidr lists;
  for (const auto& [cidr, points] : by_cidr) lists[cidr] = ListOf<NodeEx>(points);
  node->SetReport({}, ListOf<NodeEx>(general), lists);
  // AddNode returns true only for an id that the store does not hold yet, so each call on one
  // store needs its own id. A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(store.AddNode(node));
}

// Parallel lists: entry i of `queued` and of `work` belongs to entry i of `times`. The elements
// are 64 bits wide although a sample's counts have 32, so a sum over nodes can pass UINT32_MAX.
struct Series {
  Times times, queued, work;
};

Series MetaSeries(NodeStoreMetaEx& store, const std::string& cidr = "") {
  Series s;
  // The store appends to the lists it is given, so the helper starts from an empty Series and the
  // result holds the points of this call alone.
  store.MetaDataRequestsSum(&s.times, &s.queued, &s.work, cidr);
  return s;
}

Series StorageSeries(NodeStoreStorageEx& store, const std::string& cidr = "") {
  Series s;
  store.StorageDataRequestsSum(&s.times, &s.queued, &s.work, cidr);
  return s;
}

// Points every second from `from_s` to `to_s` seconds, each with the given
// counts.
std::vector<Point> EverySecond(uint64_t from_s, uint64_t to_s, uint32_t queued = 1, uint32_t work = 1) {
  std::vector<Point> points;
  // Both ends are included: 41 to 100 gives 60 points, at 41000 to 100000 ms.
  for (uint64_t t = from_s; t <= to_s; ++t) points.push_back({t * 1000, queued, work});
  return points;
}

// Includes both ends as EverySecond does, so the same two arguments give the times of the points
// made there.
Times SecondsAsMs(uint64_t from_s, uint64_t to_s) {
  Times times;
  for (uint64_t t = from_s; t <= to_s; ++t) times.push_back(t * 1000);
  return times;
}

struct RequestCase {
  const char* name;
  // One inner vector per node, in ascending time. The rows do not depend on the node class, since
  // ListOf puts the points in the order that class needs.
  std::vector<std::vector<Point>> nodes;
  // Expected times. With samples at 1000 and 2000 on one node and 2000 on the other, 1000 lies
  // 1000 ms back and is dropped, so only 2000 is left. With 1000 and 1999 the gap is 999 ms, and
  // both go into one point at 1000.
  Times times;
  // Expected sums over the nodes that were kept. UINT32_MAX + 2 must come out as 4294967297; a
  // 32-bit sum would give 1.
  Times queued;
  Times work;
  // How many nodes are left out, each with one warning. Age is measured from the newest sample of
  // all nodes: with 40000 as the newest, a node ending at 9000 is 31 s behind and goes, while one
  // ending at 10000 is exactly 30 s behind and stays. That node then limits the series to the
  // single time 10000, where the sums are 100 + 1 and 100 + 2.
  size_t stale_warnings;
};

const std::vector<RequestCase>& RequestCases() {
  // Built on the first call and then shared by both request tests. It lives until the program
  // ends, so the returned reference stays valid.
  static const std::vector<RequestCase> cases = {
      {"one node: a point per sample", {{{1000, 3, 30}, {2000, 4, 40}}}, {1000, 2000}, {3, 4}, {30, 40}, 0},
      {"a sample more than 999 ms before the others is dropped",
       {{{1000, 1, 1}, {2000, 2, 20}}, {{2000, 5, 50}}},
       {2000},
       {7},
       {70},
       0},
      {"samples 999 ms apart make one point at the older time",
       {{{1000, 1, 10}}, {{1999, 2, 20}}},
       {1000},
       {3},
       {30},
       0},
      {"request counts are summed in 64 bits",
       {{{5000, UINT32_MAX, UINT32_MAX}}, {{5000, 2, 3}}},
       {5000},
       {4294967297ULL},
       {4294967298ULL},
       0},
      {"a node whose newest sample is 31 s behind is left out",
       {{{9000, 100, 100}}, {{39000, 1, 2}, {40000, 3, 4}}},
       {39000, 40000},
       {1, 3},
       {2, 4},
       1},
      {"exactly 30 s behind is still current",
       {{{10000, 100, 100}}, {{10000, 1, 2}, {40000, 3, 4}}},
       {10000},
       {101},
       {102},
       0},
      {"a node 60 s deep and one 10 s deep are both kept: points where both have samples",
       {EverySecond(41, 100, 1, 2), EverySecond(91, 100, 10, 20)},
       SecondsAsMs(91, 100),
       Times(10, 11),
       Times(10, 22),
       0},
      {"no point once any node runs out",
       {{{1000, 1, 1}, {2000, 1, 1}, {3000, 1, 1}}, {{1000, 1, 1}}},
       {1000},
       {2},
       {2},
       0},
  };
  return cases;
}

// Runs the whole table against one pair of node and store class. The first two types must be named
// by the caller; the type of `series_of`, which reads the series from the store, is deduced.
template <typename NodeEx, typename Store, typename SeriesFn>
void CheckRequestCases(SeriesFn series_of) {
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    // A new capture, environment and store for each row, so neither warnings nor nodes carry over
    // into the next one. The environment is declared before the store that uses it and is
    // therefore destroyed after it.
    LogCapture log(Log_WARN);
    LoopbackNodeEnv env;
    Store store{env};
    for (size_t i = 0; i < c.nodes.size(); ++i) AddNodeWith<NodeEx>(store, static_cast<uint32_t>(i + 1), c.nodes[i]);
    Series got = series_of(store);
    EXPECT_EQ(got.times, c.times);
    EXPECT_EQ(got.queued, c.queued);
    EXPECT_EQ(got.work, c.work);
    // Checked for rows with zero as well, so a node that should be kept must not cause the
    // warning.
    EXPECT_EQ(log.Find("WARN", "Failed to add node statistic for no update over 30 seconds").size(), c.stale_warnings);
  }
}

TEST(NodeStoreStatsExSeriesTest, RequestSeriesOfMetadataNodes) {
  CheckRequestCases<MetaNodeEx, NodeStoreMetaEx>([](NodeStoreMetaEx& s) { return MetaSeries(s); });
}

TEST(NodeStoreStatsExSeriesTest, RequestSeriesOfStorageNodes) {
  // Same table as for metadata nodes: the merged series must come out in ascending time whichever
  // way round the class keeps its lists.
  CheckRequestCases<StorageNodeEx, NodeStoreStorageEx>([](NodeStoreStorageEx& s) { return StorageSeries(s); });
}

TEST(NodeStoreStatsExSeriesTest, NoDataAppendsNothingAndSaysWhy) {
  LoopbackNodeEnv env;
  struct Case {
    const char* name;
    bool with_nodes;
  } cases[] = {{"no nodes", false}, {"only empty lists", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(Log_WARN);
    NodeStoreMetaEx meta{env};
    NodeStoreStorageEx storage{env};
    if (c.with_nodes) {
      AddNodeWith<MetaNodeEx>(meta, 1, {});
      AddNodeWith<MetaNodeEx>(meta, 2, {});
      AddNodeWith<StorageNodeEx>(storage, 3, {});
    }
    Series m;
    // The list starts with a 7 to show that the call leaves earlier content alone. MetaSeries
    // cannot show this, as it begins with empty lists, so the store is called directly.
    m.times = {7};
    meta.MetaDataRequestsSum(&m.times, &m.queued, &m.work, "");
    EXPECT_EQ(m.times, Times{7}) << "what the caller's lists held stays, nothing is added";
    EXPECT_TRUE(m.queued.empty());
    EXPECT_TRUE(m.work.empty());
    Series s = StorageSeries(storage);
    EXPECT_TRUE(s.times.empty());

    std::vector<std::string> warnings;
    // Cuts the log prefix by taking the text after the last "] ", so the expected messages must
    // not contain that pair of characters themselves.
    for (const std::string& line : log.Lines()) warnings.push_back(line.substr(line.rfind("] ") + 2));
    std::vector<std::string> expected;
    // The order is part of the check: the metadata store is asked first, and in each store the
    // warnings about single nodes come before the one about the store as a whole.
    if (c.with_nodes) expected = {"Empty stat list in node=mds.n1.1", "Empty stat list in node=mds.n2.2"};
    expected.push_back("Agent has no meta data in memory");
    if (c.with_nodes) expected.push_back("Empty stat list in node=oss.n3.3");
    expected.push_back("Agent has no storage data in memory");
    EXPECT_EQ(warnings, expected);
    // The prefix, and the level with it, was cut off above, so the level is checked here by count.
    EXPECT_EQ(log.Find("WARN", "").size(), expected.size());
  }
}

TEST(NodeStoreStatsExSeriesTest, CidrNamesSelectTheListsAndNothingIsReset) {
  LoopbackNodeEnv env;
  LogCapture log(Log_WARN);
  NodeStoreStorageEx storage{env};
  // Each list gets figures of its own, so a sum shows which list was read. Node 3 has no general
  // samples and knows only net-b, which makes it the node without data in the first query below.
  AddNodeWith<StorageNodeEx>(storage, 1, {{1000, 1, 1, 10, 1}},
                             {{"net-a", {{1000, 2, 3, 20, 2}, {2000, 4, 5, 30, 3}}}});
  AddNodeWith<StorageNodeEx>(storage, 2, {{1000, 1, 1, 40, 4}}, {{"net-a", {{1000, 6, 7, 50, 5}}}});
  AddNodeWith<StorageNodeEx>(storage, 3, {}, {{"net-b", {{1000, 9, 9, 60, 6}}}});
  auto stored = std::dynamic_pointer_cast<StorageNodeEx>(storage.RefNode(1));
  ASSERT_TRUE(stored);
  // Kept as a copy, so that its list sizes can be compared after the queries have run.
  const HighResStatsByCidr before = stored->high_res_stats_by_cidr();

  // At 1000 the sums are 2 + 6 = 8 and 3 + 7 = 10. Node 1 also has a sample at 2000, but node 2
  // has run out by then, so no second point follows. Node 3 has no such list: it is skipped with a
  // warning and does not end the series.
  Series net_a = StorageSeries(storage, "net-a");
  EXPECT_EQ(net_a.times, Times{1000});
  EXPECT_EQ(net_a.queued, Times{8});
  EXPECT_EQ(net_a.work, Times{10});
  EXPECT_EQ(log.Find("WARN", "Empty stat list in node=oss.n3.3").size(), 1u);

  // Drops the warning about node 3 from the query before, so the counts below belong to net-c
  // alone.
  log.Clear();
  EXPECT_TRUE(StorageSeries(storage, "net-c").times.empty());
  EXPECT_EQ(log.Find("WARN", "Empty stat list in node=").size(), 3u);
  EXPECT_EQ(log.Find("WARN", "Agent has no storage data in memory").size(), 1u);

  // Expected copies for one list name, with the byte sums over them. For net-a, 20 + 30 + 50 = 100
  // read and 2 + 3 + 5 = 10 written. A node without samples under the name adds no entry, not even
  // an empty one, so three nodes give two lists.
  struct Copy {
    const char* cidr;
    std::vector<std::vector<uint64_t>> times;
    uint64_t read_sum, write_sum;
  } copies[] = {{"", {{1000}, {1000}}, 50, 5}, {"net-a", {{1000, 2000}, {1000}}, 100, 10}, {"net-c", {}, 0, 0}};
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.cidr);
    std::vector<HighResStatsList> lists;
    storage.GetAndResetHighResStatsData(lists, c.cidr);
    std::vector<std::vector<uint64_t>> times;
    for (const auto& list : lists) {
      times.emplace_back();
      for (const auto& s : list) times.back().push_back(s.stats_time);
    }
    EXPECT_EQ(times, c.times);
    // DiskReadWriteSum adds to what these variables hold, so they must start at zero for each
    // case.
    uint64_t read_sum = 0;
    uint64_t write_sum = 0;
    NodeStoreStorageEx::DiskReadWriteSum(lists, read_sum, write_sum);
    EXPECT_EQ(read_sum, c.read_sum);
    EXPECT_EQ(write_sum, c.write_sum);
  }

  // Whatever the name of GetAndResetHighResStatsData suggests, the node must still have its
  // samples after all the calls above.
  EXPECT_EQ(stored->high_res_stats_by_cidr().at("net-a").size(), before.at("net-a").size());
  EXPECT_EQ(stored->high_res_stats().size(), 1u);

  NodeStoreMetaEx meta{env};
  // The two lists differ in time as well as counts, so a point at 3000 can only come from net-a.
  AddNodeWith<MetaNodeEx>(meta, 1, {{1000, 1, 1}}, {{"net-a", {{3000, 5, 6}}}});
  Series m = MetaSeries(meta, "net-a");
  EXPECT_EQ(m.times, Times{3000});
  EXPECT_EQ(m.queued, Times{5});
}

TEST(NodeStoreStatsExSeriesTest, DiskReadWriteSumWrapsAt64Bits) {
  uint64_t read_sum = 0;
  uint64_t write_sum = 5;
  // UINT64_MAX + 3 wraps to 2, as unsigned sums do. The written bytes start from the caller's 5: 5
  // + 1 + 2 = 8.
  NodeStoreStorageEx::DiskReadWriteSum({{SampleOf({1, 0, 0, UINT64_MAX, 1})}, {SampleOf({2, 0, 0, 3, 2})}}, read_sum,
                                       write_sum);
  EXPECT_EQ(read_sum, 2u);
  EXPECT_EQ(write_sum, 8u) << "added to what the caller set";
}

struct DiskSeries {
  Times times, sums, avg_times, avg_sums;
};

// Takes the lists by value and moves its own copy into the call, so a caller can use the same
// lists again for another kind.
DiskSeries DiskOf(std::vector<HighResStatsList> lists, DiskPerfSum kind) {
  DiskSeries d;
  NodeStoreStorageEx::GetDiskPerfSum(std::move(lists), &d.times, &d.sums, &d.avg_times, &d.avg_sums, kind);
  return d;
}

// `count` samples a second apart from 10 s, shifted by `jitter_ms`, with
// read bytes `read_base + i` and written bytes `write_base + i`; the
// seconds in `missing` have no sample.
HighResStatsList DiskList(uint64_t count, int64_t jitter_ms, uint64_t read_base, uint64_t write_base,
                          const std::vector<uint64_t>& missing = {}) {
  HighResStatsList list;
  for (uint64_t i = 0; i < count; ++i) {
    // A skipped second does not shift the later ones, since time and bytes both come from i: with
    // base 20 and second 2 missing, the values are 20, 21, 23 and 24.
    if (std::find(missing.begin(), missing.end(), i) != missing.end()) continue;
    // The time is worked out signed because the jitter may be negative: -500 puts the first sample
    // at 9500. The outer cast is required, as braces do not allow narrowing from signed to
    // unsigned.
    list.push_back(SampleOf({static_cast<uint64_t>(10000 + static_cast<int64_t>(i * 1000) + jitter_ms), 0, 0,
                             read_base + i, write_base + i}));
  }
  return list;
}

TEST(NodeStoreStatsExSeriesTest, DiskSeriesOfNodesSamplingInStep) {
  // More than the 31 points of the averaging window, so that some points in the middle have a full
  // window.
  const uint64_t n = 40;
  // The first list sits on the slot times and the others at the edges that still belong to them:
  // 499 ms after and 500 ms before. Slot i then sums to 100 + 200 + 300 + 3i read bytes, and to
  // 6000 + 3i written ones.
  std::vector<HighResStatsList> lists = {DiskList(n, 0, 100, 1000), DiskList(n, 499, 200, 2000),
                                         DiskList(n, -500, 300, 3000)};
  DiskSeries read = DiskOf(lists, DiskPerfRead);
  DiskSeries write = DiskOf(lists, DiskPerfWrite);
  Times times;
  Times read_sums;
  Times write_sums;
  for (uint64_t i = 0; i < n; ++i) {
    times.push_back(10000 + i * 1000);
    read_sums.push_back(600 + 3 * i);
    write_sums.push_back(6000 + 3 * i);
  }
  EXPECT_EQ(read.times, times);
  EXPECT_EQ(read.sums, read_sums);
  EXPECT_EQ(write.times, times);
  EXPECT_EQ(write.sums, write_sums);

  // The averaged series is the 31-point centred mean of the points.
  Times avg;
  Times avg_times;
  statshelper::floatingAverage(read_sums, times, avg, avg_times, 31);
  EXPECT_EQ(read.avg_sums, avg);
  EXPECT_EQ(read.avg_times, times);
  // Must stop the test on failure, as stepping 20 entries into a shorter list would run past its
  // end. The window around entry 20 covers 5 to 35, and the mean of a straight line is its middle
  // value, 660.
  ASSERT_EQ(read.avg_sums.size(), n);
  EXPECT_EQ(*std::next(read.avg_sums.begin(), 20), 600 + 3 * 20u) << "a full window around a straight line";

  // With any other kind the slots still count, but nothing is added.
  DiskSeries other = DiskOf(lists, static_cast<DiskPerfSum>(2));
  EXPECT_EQ(other.times, times);
  EXPECT_EQ(other.sums, Times(n, 0));
}

TEST(NodeStoreStatsExSeriesTest, DiskSlotsNeedASampleOfEveryList) {
  // A gap and an end differ: a list with later samples blocks a slot it has none for, while a list
  // that has run out is no longer waited for. In the 500 ms row, 10500 is too late for slot 10000,
  // which gives no point, and joins 11000 as 11 + 20 = 31; 12500 is left over and stands alone
  // with 22. In the row with times 100 and 0, subtracting 500 from an unsigned time would wrap,
  // yet both samples must share one slot.
  struct Case {
    const char* name;
    std::vector<HighResStatsList> lists;
    Times times;
    Times sums;
  } cases[] = {
      {"a slot missing on one list gives no point",
       {DiskList(5, 0, 10, 0), DiskList(5, 100, 20, 0, {2}), DiskList(5, 0, 30, 0)},
       {10000, 11000, 13000, 14000},
       {60, 63, 69, 72}},
      {"a sample 500 ms after the slot's time falls in the next slot; the last one, alone, in its own",
       {DiskList(3, 0, 10, 0), DiskList(3, 500, 20, 0)},
       {11000, 12000, 12500},
       {31, 33, 22}},
      {"when the first list runs out the others go on alone",
       {DiskList(2, 0, 10, 0), DiskList(4, 0, 20, 0)},
       {10000, 11000, 12000, 13000},
       {30, 32, 22, 23}},
      {"times below the slot's half width", {{SampleOf({100, 0, 0, 7, 0})}, {SampleOf({0, 0, 0, 8, 0})}}, {100}, {15}},
      {"no lists", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskSeries d = DiskOf(c.lists, DiskPerfRead);
    EXPECT_EQ(d.times, c.times);
    EXPECT_EQ(d.sums, c.sums);
    // Fewer than 31 points: the running mean.
    Times running;
    uint64_t sum = 0;
    uint64_t count = 0;
    // Integer division at each step: 30, 32, 22, 23 gives 30, 62 / 2 = 31, 84 / 3 = 28 and 107 / 4
    // = 26.
    for (uint64_t v : c.sums) running.push_back((sum += v) / ++count);
    EXPECT_EQ(d.avg_sums, running);
    EXPECT_EQ(d.avg_times, c.times);
  }
}

}  // namespace
