// The cluster-map refresh that works run before they read the map
// (synctk::InitCommon: the OSD mapping, standby groups, EC groups and pools
// from the master) against the stand-in, beside the same four downloads made
// one after another on one connection (NodesTk's single downloads). The
// stand-in answers each request d later (0 and 1 ms); every round prints
// the mean and p50 time of one refresh on each side and their ratio.
//
//   lorm_nodes_bench [--refreshes=N] [--rounds=N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "nodes/sync/NodesTk.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double mean_us = 0;
  double p50_us = 0;
};

Figures TimeRefreshes(int refreshes, const std::function<void()>& refresh) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(refreshes));
  for (int i = 0; i < refreshes; i++) {
    const auto start = Clock::now();
    refresh();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  Figures f;
  for (double t : times) f.mean_us += t;
  f.mean_us /= static_cast<double>(times.size());
  std::sort(times.begin(), times.end());
  f.p50_us = times[times.size() / 2];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int refreshes = 4000;
  int rounds = 3;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--refreshes=", 12) == 0) refreshes = std::max(1, std::atoi(argv[i] + 12));
    else if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    else {
      std::fprintf(stderr, "usage: %s [--refreshes=N] [--rounds=N]\n", argv[0]);
      return 2;
    }
  }
  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  state.Install(cluster);
  NodeRef master = synctest::MgrNode(env, cluster.Listen(sim::SimRole::kMgr));
  sim::SimClusterDesc desc;
  for (uint16_t osd = 101; osd <= 116; osd++) desc.osds.push_back({osd, static_cast<uint32_t>(20 + osd % 4), 0, 0});
  desc.standby_groups = {{7, 101, 102}, {8, 103, 104}};
  desc.ec_group_ids = {300};
  desc.ec_groups = {ECGroup{2, 1, 105, {105, 106, 107}}};
  desc.pools = {{1, "default", {101, 102, 103, 104}, {}, {}}, {2, "fast", {105}, {}, {}}};
  state.Set(desc);

  OsdMapper osds;
  StandbyMapper standby(&osds);
  MirrorMapper mirror(&osds, nullptr);
  ECMapper ec(&osds, nullptr);
  PoolStore pools(&mirror, &ec, &standby, &osds, true);
  synctk::CommonMapTargets targets{&osds, &standby, &ec, &pools};

  auto at_once = [&] { synctk::InitCommon(targets, [&] { return master; }); };
  // The old road: each download waits for the answer before the next.
  auto one_by_one = [&] {
    std::list<uint16_t> osd_ids, groups, masters, standbys, ec_ids;
    std::list<uint32_t> node_ids;
    std::list<ECGroup> ec_groups;
    PoolVector pool_list;
    (void)(NodesTk::FetchOsdMappings(*master, &osd_ids, &node_ids, false) &&
           NodesTk::FetchStandby(*master, &groups, &masters, &standbys, false) &&
           NodesTk::FetchECGroups(*master, &ec_ids, &ec_groups, false, false) &&
           NodesTk::FetchPool(*master, pool_list, false));
  };
  // Warm: the pool holds its connections before the first timed round.
  TimeRefreshes(200, at_once);
  TimeRefreshes(200, one_by_one);

  std::printf("%-9s %-6s %-14s %-14s %-14s %-14s %s\n", "delay_ms", "round", "at_once_mean", "at_once_p50",
              "serial_mean", "serial_p50", "at_once/serial (mean)");
  for (int delay_ms : {0, 1}) {
    for (uint16_t type : {GetOsdMappingsMsg::kType, GetStandbyGroupsMsg::kType, GetECGroupsMsg::kType,
                          GetPoolMsg::kType}) {
      if (delay_ms > 0) cluster.SetFault(type, sim::SimFault::Delay(delay_ms));
    }
    // Fewer refreshes where each costs milliseconds.
    const int count = delay_ms > 0 ? std::max(1, refreshes / 20) : refreshes;
    for (int round = 1; round <= rounds; round++) {
      const Figures fast = TimeRefreshes(count, at_once);
      const Figures slow = TimeRefreshes(count, one_by_one);
      std::printf("%-9d %-6d %-14.1f %-14.1f %-14.1f %-14.1f %.2f\n", delay_ms, round, fast.mean_us, fast.p50_us,
                  slow.mean_us, slow.p50_us, slow.mean_us > 0 ? fast.mean_us / slow.mean_us : 0);
    }
    cluster.ClearFaults();
  }
  cluster.Stop();
  return 0;
}
