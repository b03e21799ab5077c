// The file-system client's tree scan against the stand-in: one directory of
// 1,000,000 files scanned with DFS::ScanDir while a consumer thread drains
// the file queue, the stand-in holding every listing answer back by a set
// delay d (1 ms and 0.2 ms), and in the same run the plain loopback round
// trip of a one-entry listing without delay. A page holds 500 entries and
// a directory's pages follow each other's cursors, so the bound is
// 500 / (d + round trip) entries per second; the table sets the rate
// against it (aim: at least 0.9), one line per round and the median of the
// rounds per delay. It then scans a chain of 10,000 nested directories and
// prints the deepest stack the scan used under its callback there and in
// the flat directory (aim: the chain needs no more stack than the flat
// directory, give or take one page of 4 KiB).
//
// After the rounds, the same exchange with plain sockets (a request, an
// answer of a page's size held back by d): how near a client that sleeps
// while its request is out can come to the bound on this machine at all,
// and the scan's median ratio as a fraction of that ceiling.
//
//   lorm_namespace_scan_bench [--files=N] [--depth=N] [--rounds=N] [--delay-ms=D ...]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "clustermap/MirrorMapper.h"
#include "common/threading/ManyWriteManyReadQueue.h"
#include "namespace/dfs/DFS.h"
#include "namespace/dfs/ListPrefetcher.h"
#include "net/msg/MsgFrame.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/rpc/RpcClock.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/BareExchange.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRateAim = 0.9;
constexpr uintptr_t kStackSlack = 4096;
constexpr uint32_t kMds = 1;

// A synthetic namespace served by the stand-in's metadata role: the flat
// directory "big" of `files` files, the chain "c1".."c<depth>" whose every
// level holds a file "f" and (but the last) a directory "d", and the empty
// directory "empty". Every listing is answered after `delay_ns`.
struct Namespace {
  int64_t files = 1000000;
  uint32_t depth = 10000;
  // Set by the main thread between scans, read by the stand-in's threads.
  std::atomic<int64_t> delay_ns{0};

  std::unique_ptr<NetMessage> List(const sim::SimRequest& req) const {
    const auto start = Clock::now();
    const auto* ask = req.As<ListDirFromOffsetMsg>();
    auto resp = std::make_unique<ListDirFromOffsetRespMsg>();
    const std::string& id = ask->entry_info.Get().entry_id;
    auto add = [&](std::string name, uint8_t type, int64_t cursor) {
      resp->names.push_back(std::move(name));
      resp->entry_types.push_back(type);
      resp->entry_ids.push_back("e" + std::to_string(cursor));
      resp->server_offsets.push_back(cursor);
      resp->new_server_offset = cursor + 1;
    };
    resp->new_server_offset = ask->server_offset;
    if (id == "big") {
      const int64_t end = std::min<int64_t>(files, ask->server_offset + ask->max_count);
      for (int64_t n = ask->server_offset; n < end; ++n) add("f" + std::to_string(n), 2, n);
    } else if (id.starts_with("c") && ask->server_offset == 0) {
      const uint32_t level = static_cast<uint32_t>(std::strtoul(id.c_str() + 1, nullptr, 10));
      add("f", 2, 0);
      if (level < depth) add("d", 1, 1);
    }
    // Spin: on a busy machine a sleep overshoots delays this short by more
    // than they last.
    const auto until = start + std::chrono::nanoseconds(delay_ns.load());
    while (Clock::now() < until) {
    }
    return resp;
  }

  // Every path of n components is the chain's level n.
  static std::unique_ptr<NetMessage> Locate(const sim::SimRequest& req) {
    const auto* ask = req.As<LocateOwnerMDSMsg>();
    auto resp = std::make_unique<LocateOwnerMDSRespMsg>();
    resp->entry.entry_id = "c" + std::to_string(ask->search_depth);
    resp->entry.entry_type = EntryInfo::kTypeDirectory;
    resp->entry.owner_id = kMds;
    resp->entry.depth = ask->search_depth;
    return resp;
  }
};

class NoMaster : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return nullptr; }
};

struct Figures {
  uint64_t entries = 0;
  double seconds = 0;
  uintptr_t stack = 0;
};

// The size of one full page's frame as the stand-in sends it.
size_t PageFrameBytes(const Namespace& names) {
  sim::SimRequest req;
  auto ask = std::make_unique<ListDirFromOffsetMsg>();
  EntryInfo big;
  big.entry_id = "big";
  ask->entry_info.ref = &big;
  ask->server_offset = names.files / 2;
  ask->max_count = DFS::kListPageSize;
  req.msg = std::move(ask);
  std::unique_ptr<NetMessage> page = names.List(req);
  return MsgLib::CreateMsgBuf(*page).size();
}

// Scans from the located directory `id` at `path`, a consumer draining the
// file queue; measures the entries per second and the deepest stack.
Figures Scan(DFS& dfs, const std::string& id, const std::string& path) {
  ManyWriteManyReadQueue<std::string> files(10000);
  files.RegisterProducer();
  uint64_t drained = 0;
  std::thread consumer([&] {
    for (;;) {
      std::vector<std::string> got = files.Fetch();
      if (got.empty()) return;
      drained += got.size();
    }
  });
  DFS::ScanDirArgs args;
  args.path = path;
  args.located = true;
  args.owner = kMds;
  args.entry.entry_id = id;
  args.entry.entry_type = EntryInfo::kTypeDirectory;
  args.entry.owner_id = kMds;
  DFS::ScanDirOut out;
  out.files = &files;
  std::atomic<bool> run{true};
  char base = 0;
  const uintptr_t top = reinterpret_cast<uintptr_t>(&base);
  uintptr_t lowest = top;
  const auto start = Clock::now();
  const LormErr err = dfs.ScanDir(args, out, run, [&](std::string&) {
    char here = 0;
    lowest = std::min(lowest, reinterpret_cast<uintptr_t>(&here));
    return DFS::kScanAccept;
  });
  files.UnregisterProducer();
  consumer.join();
  Figures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.entries = out.count;
  figures.stack = top - lowest;
  if (err != LormErr_OK || drained != out.count)
    std::fprintf(stderr, "scan of %s: err=%s drained=%llu count=%llu\n", path.c_str(), LormErrToStr(err).c_str(),
                 static_cast<unsigned long long>(drained), static_cast<unsigned long long>(out.count));
  return figures;
}

// The mean round trip of a one-entry listing of the empty directory, in
// seconds.
double RoundTrip(DFS& dfs) {
  constexpr int kTrips = 2000;
  constexpr int kWarmUp = 200;
  DFS::DirInfo empty;
  empty.owner = kMds;
  empty.entry.entry_id = "empty";
  empty.entry.owner_id = kMds;
  constexpr int kRounds = 5;
  // The first exchanges open the pooled connection.
  for (int i = 0; i < kWarmUp; ++i) (void)dfs.CheckPathIsEmpty(empty);
  // The median round of several, so that one disturbed round on a shared
  // machine does not set the bound.
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < kTrips / kRounds; ++i) {
      if (!dfs.CheckPathIsEmpty(empty)) std::fprintf(stderr, "round trip %d failed\n", i);
    }
    rounds.push_back(std::chrono::duration<double>(Clock::now() - start).count() / (kTrips / kRounds));
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[kRounds / 2];
}

// The median round trip of one full page (500 entries) of the flat
// directory without delay, in seconds: what a page's exchange costs beyond
// the one-entry round trip, and so how near the scan can come to the bound
// when pages follow each other's cursors.
double PageRoundTrip(DFS& dfs) {
  constexpr int kTrips = 101;
  ListPrefetcher::Ask ask;
  ask.entry.entry_id = "big";
  ask.entry.entry_type = EntryInfo::kTypeDirectory;
  ask.entry.owner_id = kMds;
  ask.owner = kMds;
  ask.page_size = DFS::kListPageSize;
  std::vector<double> trips;
  for (int i = 0; i < kTrips; ++i) {
    const auto start = Clock::now();
    const ListPrefetcher::Page page = ListPrefetcher::ListOne(dfs.cluster_map(), RpcClock::NeverAborted(), ask, 0);
    trips.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (page.err != LormErr_OK) std::fprintf(stderr, "page round trip %d failed\n", i);
  }
  std::sort(trips.begin(), trips.end());
  return trips[kTrips / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Namespace names;
  std::vector<double> delays;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) names.files = std::atoll(argv[i] + 8);
    else if (std::strncmp(argv[i], "--delay-ms=", 11) == 0) delays.push_back(std::atof(argv[i] + 11));
    else if (std::strncmp(argv[i], "--depth=", 8) == 0) names.depth = static_cast<uint32_t>(std::atol(argv[i] + 8));
    else if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    else {
      std::fprintf(stderr, "usage: %s [--files=N] [--depth=N] [--rounds=N] [--delay-ms=D ...]\n", argv[0]);
      return 2;
    }
  }
  if (delays.empty()) delays = {1.0, 0.2};
  // Installed before the nodes are made: their pools read it.
  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  cluster.SetHandler(ListDirFromOffsetMsg::kType, [&names](const sim::SimRequest& req) { return names.List(req); });
  cluster.SetHandler(LocateOwnerMDSMsg::kType, &Namespace::Locate);
  const uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, kMds);
  NodeStoreServers meta(NODETYPE_Meta, env);
  auto node = std::make_shared<Node>(env, "mds1", kMds, 0, port, synctest::Loopback(), nullptr);
  node->node_type = NODETYPE_Meta;
  (void)meta.AddNode(node);
  (void)meta.SetRootNodeID(kMds, false, false);
  MirrorMapper mirror;
  NoMaster masters;
  ClusterMap map;
  map.app = &masters;
  map.meta_nodes = &meta;
  map.meta_mirror = &mirror;
  DFS dfs(map, DFS::NoQuotaCheck(), RpcClock::NeverAborted());

  const size_t page_bytes = PageFrameBytes(names);
  std::printf("%-10s %-7s %-9s %-10s %-12s %-12s %-7s %-13s %-13s %s\n", "delay_ms", "round", "entries", "rtt_ms",
              "rate_per_s", "bound_per_s", "ratio", "aim", "page_rtt_ms", "of_page_limit");
  uintptr_t flat_stack = 0;
  std::vector<std::pair<double, double>> medians;
  for (double delay_ms : delays) {
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
      names.delay_ns = 0;
      const double rtt = RoundTrip(dfs);
      const double page_rtt = PageRoundTrip(dfs);
      names.delay_ns = static_cast<int64_t>(delay_ms * 1e6);
      const Figures f = Scan(dfs, "big", "/big");
      flat_stack = std::max(flat_stack, f.stack);
      const double rate = static_cast<double>(f.entries) / f.seconds;
      const double bound = DFS::kListPageSize / (delay_ms / 1000 + rtt);
      const double ratio = rate / bound;
      ratios.push_back(ratio);
      // What the chained exchanges of full pages allow at best.
      const double page_limit = rate / (DFS::kListPageSize / (delay_ms / 1000 + page_rtt));
      std::printf("%-10.1f %-7d %-9llu %-10.4f %-12.0f %-12.0f %-7.2f >=%.1f %-7s %-13.4f %.2f\n", delay_ms, round,
                  static_cast<unsigned long long>(f.entries), rtt * 1000, rate, bound, ratio, kRateAim,
                  ratio >= kRateAim ? "met" : "missed", page_rtt * 1000, page_limit);
    }
    std::sort(ratios.begin(), ratios.end());
    medians.emplace_back(delay_ms, ratios[ratios.size() / 2]);
  }
  std::printf("\n");
  for (const auto& [delay_ms, ratio] : medians) {
    const double ceiling = benchsupport::MedianBareCeiling(
        std::chrono::nanoseconds(static_cast<int64_t>(delay_ms * 1e6)), page_bytes, rounds);
    std::printf("median of %d rounds at d = %.1f ms: rate / bound = %.2f, aim >= %.1f %s; plain sockets reach %.2f "
                "of the bound here, the scan %.2f of that\n",
                rounds, delay_ms, ratio, kRateAim, ratio >= kRateAim ? "met" : "missed", ceiling,
                ceiling > 0 ? ratio / ceiling : 0);
  }
  names.delay_ns = 0;
  const Figures chain = Scan(dfs, "c1", "/chain");
  const bool flat = chain.stack <= flat_stack + kStackSlack;
  std::printf("stack under the callback: flat directory %zu B, chain of %u directories %zu B (%llu files, %.1f s): "
              "aim <= flat + %zu B %s\n",
              static_cast<size_t>(flat_stack), names.depth, static_cast<size_t>(chain.stack),
              static_cast<unsigned long long>(chain.entries), chain.seconds, static_cast<size_t>(kStackSlack),
              flat ? "met" : "missed");
  cluster.Stop();
  return 0;
}
