// The S3 event receiver under load: a POST of a one-record notification
// body, from 1 and from 100 concurrent clients, each with a connection per
// request and with one kept-alive connection, to the receiver (its
// requests handed to the HTTP work queue of a default configuration, 128
// workers, whose work decodes the body and, finding no bucket link, answers
// at once) and, in the same run, to a minimal
// epoll server written for the bench that sends the same answer on its one
// thread. Every run reports requests per second and the p50 and p99
// latency of one request, and the context switches of the whole process
// (its clients too) per request over the first client's run, the measure
// of the hand-overs between threads that a loaded machine disturbs least.
// A table at the end sets the receiver's figures against the minimal
// server's; a second one splits the switches into the sleeps (each ended by
// a wake-up) of the server's loop thread, of the receiver's queue workers
// and of the rest (the clients), and the preemptions of all of them, the
// load's share, and gives the CPU time per request of the loop thread and
// of the workers and their time runnable but waiting for a CPU (a thread
// woken onto a CPU that another keeps waits there). For each row a paired
// run then drives the receiver and the minimal server in turns, short
// windows one after the other (PairedWindows), and a last table gives the
// median and the spread of the pairs' ratios of requests per second and of
// p99 latency: the figures a shared machine moves least, and those the aim
// is judged on.
//
// Both servers listen on the IPv6 loopback of this host, on free ports,
// with the receiver's listen backlog. No logger is installed.
//
//   lorm_s3link_receiver_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "MinimalEpollServer.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "s3link/receiver/HttpConnWork.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"
#include "s3link/receiver/WebServer.h"
#include "support/LatencyFigures.h"
#include "support/PairedWindows.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQueueWorkers = 128;
constexpr int kManyClients = 100;
constexpr double kAimQpsRatio = 0.80;
constexpr double kAimP99Ratio = 2.0;

enum Target { kReceiver = 0, kMinimal = 1 };
constexpr const char* kTargetNames[] = {"receiver", "minimal"};

const std::string kBody =
    "{\"Records\":[{\"eventVersion\":\"2.1\",\"eventSource\":\"ceph:s3\",\"awsRegion\":\"us-east-1\","
    "\"eventTime\":\"2024-05-01T10:00:00.000Z\",\"eventName\":\"ObjectCreated:Put\",\"s3\":{\"s3SchemaVersion\":"
    "\"1.0\",\"configurationId\":\"lorm\",\"bucket\":{\"name\":\"bucket-a\",\"arn\":\"arn:aws:s3:::bucket-a\"},"
    "\"object\":{\"key\":\"dir/sub/file-000001.dat\",\"size\":1048576,\"etag\":\"9b2cf535f27731c974343645a3985328\","
    "\"sequencer\":\"0000000000000001\"}}}]}";

std::string Request(bool keep_alive) {
  return "POST /notify HTTP/1.1\r\nHost: agent:8001\r\nUser-Agent: ceph-rgw\r\nContent-Type: application/json\r\n" +
         std::string(keep_alive ? "Connection: keep-alive\r\n" : "") +
         "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
}

const std::string kBenchOkClose = "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:close\r\n\r\nserver processed ok.";
const std::string kBenchOkKeepAlive =
    "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:keep-alive\r\n\r\nserver processed ok.";

// The event processing of a cluster without bucket links: every event
// matches nothing.
class BenchNoLinkProcessor : public IS3HttpProcessor {
 public:
  LormErr ProcessTestEvent(s3_event_info&) override { return LormErr_OK; }
  LormErr ProcessPutEvent(s3_event_info&, const s3link::BucketLink&, S3BucketCfg&) override { return LormErr_OK; }
  LormErr ProcessDeleteEvent(s3_event_info&, const s3link::BucketLink&, S3BucketCfg&) override { return LormErr_OK; }
  bool GetLinkMap(std::shared_ptr<const s3link::LinkSnapshot>& links) override {
    links = std::make_shared<const s3link::LinkSnapshot>();
    return true;
  }
  void SelectLinks(const s3_event_info&, const s3link::LinkSnapshot&,
                   std::vector<const s3link::LinkSnapshot::Entry*>& out) override {
    out.clear();
  }
  bool MatchLink(const s3_event_info&, const s3link::BucketLink&, S3BucketCfg&) override { return false; }
  bool GetS3BucketCfg(unsigned int, S3BucketCfg&) override { return false; }
  LormErr ConfirmS3SubscribeToMgr(const std::string&, const std::string&, s3link::S3ServerType) override {
    return LormErr_OK;
  }
  std::shared_ptr<s3link::ILinkWorkLoop> GetLoop() override { return nullptr; }
  uint8_t CheckObject(const S3BucketCfg&, const std::string&, std::string&, uint64_t&) override { return 0; }
};

// The receiver with the HTTP work queue of a default configuration.
class Receiver {
 public:
  Receiver() : queue_(std::make_shared<MultiWorkQueue>(0, 1000)) {
    for (int i = 1; i <= kQueueWorkers; i++) {
      workers_.push_back(std::make_unique<Worker>("websrv" + std::to_string(i), queue_, QueueWorkType_DIRECT));
      workers_.back()->Start();
    }
    WebServerDeps deps;
    deps.queue = queue_.get();
    // The processor answers without a cluster: nothing of the environment
    // but the serving API is asked.
    auto env =
        std::make_shared<const S3EventEnv>(S3EventEnv{.works = &works_,
                                                      .s3_store = [] { return static_cast<S3Store*>(nullptr); },
                                                      .sync_s3_info = [] { return false; },
                                                      .loop = [] { return std::shared_ptr<s3link::ILinkWorkLoop>(); },
                                                      .api_serving = [] { return true; }});
    deps.make_work = [env](HttpRequest request) {
      return std::make_unique<HttpConnWork>(std::move(request), std::make_shared<BenchNoLinkProcessor>(), env);
    };
    deps.platform.bind_address = "::1";
    deps.platform.tick.alarm = [](unsigned) {};
    server_ = std::make_unique<WebServer>(0, std::move(deps));
    server_->Start();
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server_->BoundPort() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Receiver() {
    server_->TerminateSelf();
    server_->Join();
    for (auto& worker : workers_) worker->TerminateAndWake();
    for (auto& worker : workers_) worker->Join();
    server_.reset();
  }
  uint16_t Port() const { return server_->BoundPort(); }

 private:
  // No cluster behind the processing: no map to refresh, no stop, no
  // project over its inode quota, pauses no stop ends.
  const WorkEnv works_{.init_common = [] {},
                       .stopping = [] { return false; },
                       .inode_quota = DFS::NoQuotaCheck(),
                       .clock = &RpcClock::NeverAborted()};
  std::shared_ptr<MultiWorkQueue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<WebServer> server_;
};

std::unique_ptr<Receiver> receiver;
std::unique_ptr<MinimalEpollServer> minimal;

uint16_t PortOf(Target target) { return target == kReceiver ? receiver->Port() : minimal->Port(); }

int Connect(uint16_t port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads `want` bytes, and with `to_end` also the end of the connection.
bool ReadAnswer(int fd, size_t want, bool to_end) {
  char buf[512];
  size_t got = 0;
  while (true) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0) return false;
    if (n == 0) return to_end && got == want;
    got += static_cast<size_t>(n);
    if (got > want) return false;
    if (got == want && !to_end) return true;
  }
}

// One request to `port`: on the kept-alive connection `kept` when there is
// one (>= 0), else on a connection of its own, closed by the server after
// the answer.
bool PostOnce(uint16_t port, int kept, const std::string& request) {
  if (kept >= 0) return SendAll(kept, request) && ReadAnswer(kept, kBenchOkKeepAlive.size(), false);
  const int fd = Connect(port);
  const bool ok = fd >= 0 && SendAll(fd, request) && ReadAnswer(fd, kBenchOkClose.size(), true);
  if (fd >= 0) close(fd);
  return ok;
}

// What the threads of one kind did, summed: their sleeps (voluntary
// switches, each ended by a wake-up), their time on a CPU and their time
// runnable but waiting for one (the scheduler's run delay).
struct ThreadTimes {
  int64_t sleeps = 0;
  int64_t run_ns = 0;
  int64_t wait_ns = 0;

  ThreadTimes operator-(const ThreadTimes& other) const {
    return {sleeps - other.sleeps, run_ns - other.run_ns, wait_ns - other.wait_ns};
  }
  void operator+=(const ThreadTimes& other) {
    sleeps += other.sleeps;
    run_ns += other.run_ns;
    wait_ns += other.wait_ns;
  }
};

enum ThreadKind { kLoopThread, kWorkerThread };

// The context switches of the process and the times of its server
// threads: the loop thread of the receiver or of the minimal server, and
// the receiver's queue workers.
struct Switches {
  // The process's (ended threads included), voluntary or not.
  int64_t total = 0;
  // The process's preemptions.
  int64_t involuntary = 0;
  ThreadTimes loop;
  ThreadTimes workers;
};

// What one look at the process saw: its totals and each server thread's
// figures.
struct ProcessLook {
  int64_t total = 0;
  int64_t involuntary = 0;
  std::map<std::string, std::pair<ThreadKind, ThreadTimes>> threads;
};

// One thread's figures, from its status and its scheduler statistics.
ThreadTimes TimesOf(const std::string& task) {
  ThreadTimes times;
  std::ifstream status(task + "/status");
  constexpr std::string_view kField = "voluntary_ctxt_switches:";
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(kField)) times.sleeps = std::stoll(line.substr(kField.size()));
  }
  std::ifstream(task + "/schedstat") >> times.run_ns >> times.wait_ns;
  return times;
}

ProcessLook Look() {
  ProcessLook look;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  look.total = static_cast<int64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
  look.involuntary = static_cast<int64_t>(usage.ru_nivcsw);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return look;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm == "webserver" || comm == MinimalEpollServer::kThreadName) {
      look.threads[entry->d_name] = {kLoopThread, TimesOf(task)};
    } else if (comm.starts_with("websrv")) {
      look.threads[entry->d_name] = {kWorkerThread, TimesOf(task)};
    }
  }
  closedir(dir);
  return look;
}

// What happened between two looks; a thread counts only when both saw it.
Switches Between(const ProcessLook& before, const ProcessLook& after) {
  Switches between{after.total - before.total, after.involuntary - before.involuntary, {}, {}};
  for (const auto& [tid, thread] : after.threads) {
    auto it = before.threads.find(tid);
    if (it == before.threads.end()) continue;
    const ThreadTimes delta = thread.second - it->second.second;
    (thread.first == kLoopThread ? between.loop : between.workers) += delta;
  }
  return between;
}

std::mutex figures_mutex;
std::map<std::tuple<Target, bool, int>, RunFigures> figures;
// Context switches over the first client's run.
std::map<std::tuple<Target, bool, int>, Switches> switches;

void BM_Post(benchmark::State& state, Target target, bool keep_alive) {
  const auto key = std::make_tuple(target, keep_alive, state.threads());
  if (state.thread_index() == 0) {
    std::lock_guard lock(figures_mutex);
    figures[key] = RunFigures();
  }
  const std::string request = Request(keep_alive);
  const uint16_t port = PortOf(target);
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 16);
  const int kept = keep_alive ? Connect(port) : -1;
  if (keep_alive && kept < 0) state.SkipWithError("no connection");
  Clock::time_point start;
  bool first = true;
  const ProcessLook look_before = Look();
  for (auto _ : state) {
    if (first) {
      start = Clock::now();
      first = false;
    }
    auto before = Clock::now();
    const bool ok = PostOnce(port, kept, request);
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
    if (!ok) {
      state.SkipWithError("request failed");
      break;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Switches switched = Between(look_before, Look());
  if (kept >= 0) close(kept);
  state.counters["rps"] = benchmark::Counter(static_cast<double>(latencies.size()), benchmark::Counter::kIsRate);
  std::lock_guard lock(figures_mutex);
  figures[key].Add(latencies, seconds);
  if (state.thread_index() == 0) switches[key] = switched;
}

// ---- paired: the receiver and the minimal server in turns within one run ----
//
// The receiver is the subject and the minimal server its baseline; each
// client holds a kept-alive connection to each for the keep-alive rows.
std::unique_ptr<benchsupport::PairedWindows> paired_windows;

// Every paired run's ratios of one row (in millionths), kept over
// repetitions.
struct PairedRatios {
  std::vector<int64_t> rps;
  std::vector<int64_t> p99;
};
std::map<std::pair<bool, int>, PairedRatios> paired;

void BM_Paired(benchmark::State& state, bool keep_alive) {
  // Built before the loop, which no client enters before this one.
  if (state.thread_index() == 0) paired_windows = std::make_unique<benchsupport::PairedWindows>(state.threads());
  const std::string request = Request(keep_alive);
  const uint16_t ports[] = {PortOf(kReceiver), PortOf(kMinimal)};
  int kept[] = {-1, -1};
  if (keep_alive) {
    for (int t : {0, 1}) kept[t] = Connect(ports[t]);
    if (kept[0] < 0 || kept[1] < 0) state.SkipWithError("no connection");
  }
  for (auto _ : state) {
    paired_windows->Drive(state.thread_index(), [&](benchsupport::PairedSide side) {
      const int t = side == benchsupport::PairedSide::kSubject ? 0 : 1;
      if (PostOnce(ports[t], kept[t], request)) return true;
      state.SkipWithError("request failed");
      return false;
    });
  }
  for (int fd : kept) {
    if (fd >= 0) close(fd);
  }
  // Every client's windows have ended: Google Benchmark ends the clients'
  // loops together.
  if (state.thread_index() != 0) return;
  const std::vector<int64_t> rps = paired_windows->RateRatiosPpm();
  const std::vector<int64_t> p99 = paired_windows->P99RatiosPpm();
  if (!rps.empty()) state.counters["rps/min"] = Percentile(rps, 0.5) / 1e6;
  std::lock_guard lock(figures_mutex);
  PairedRatios& row = paired[{keep_alive, state.threads()}];
  row.rps.insert(row.rps.end(), rps.begin(), rps.end());
  row.p99.insert(row.p99.end(), p99.begin(), p99.end());
}

double PerRequest(const std::tuple<Target, bool, int>& key, int64_t count) {
  const size_t requests = figures[key].latencies_ns.size();
  return requests ? static_cast<double>(count) / static_cast<double>(requests) : 0;
}

// Per row, the paired runs' ratios: their medians and spreads, then
// whether the aim holds on the medians. Called with figures_mutex held.
void PrintPaired() {
  if (paired.empty()) return;
  std::printf("\n%-6s %7s %-10s %5s %8s %6s %6s %6s %6s %8s %6s %6s %6s %6s\n", "", "clients", "conn", "pairs",
              "rps/min", "q1", "q3", "min", "max", "p99/min", "q1", "q3", "min", "max");
  bool met = true;
  for (bool keep_alive : {false, true}) {
    for (int clients : {1, kManyClients}) {
      auto it = paired.find({keep_alive, clients});
      if (it == paired.end()) continue;
      const benchsupport::PairedSpread rps = benchsupport::SpreadOf(it->second.rps);
      const benchsupport::PairedSpread p99 = benchsupport::SpreadOf(it->second.p99);
      std::printf("%-6s %7d %-10s %5zu %8.3f %6.3f %6.3f %6.3f %6.3f %8.3f %6.3f %6.3f %6.3f %6.3f\n", "paired",
                  clients, keep_alive ? "keep-alive" : "per-req", rps.pairs, rps.median, rps.q1, rps.q3, rps.min,
                  rps.max, p99.median, p99.q1, p99.q3, p99.min, p99.max);
      met = met && rps.pairs > 0 && rps.median >= kAimQpsRatio && p99.median <= kAimP99Ratio;
    }
  }
  std::printf("paired: the receiver and the minimal server in turns, %lld ms each with all clients on one, which\n"
              "goes first alternating; rps/min and p99/min = the medians over the pairs of the receiver's figure\n"
              "against the minimal server's in the adjacent window; spread: q1-q3 the middle half of the pairs,\n"
              "min-max all of them\n",
              static_cast<long long>(benchsupport::PairedWindows::kWindow.count()));
  std::printf("aim (the paired medians: receiver rps >= %.2f of the minimal server's, p99 <= %.1fx, in every row): %s\n",
              kAimQpsRatio, kAimP99Ratio, met ? "met" : "not met");
}

// The rates and latencies of every row, then the switches and the times of
// its threads, then the paired rows.
void PrintTable() {
  std::printf("\n%7s %-10s %-9s %10s %9s %9s %9s %9s %9s %7s\n", "clients", "conn", "target", "rps", "p50 us", "p99 us",
              "rps/min", "p50/min", "p99/min", "cs/req");
  std::lock_guard lock(figures_mutex);
  auto rows = [&](auto&& print) {
    for (bool keep_alive : {false, true}) {
      for (int clients : {1, kManyClients}) {
        if (!figures.contains({kMinimal, keep_alive, clients}) || !figures.contains({kReceiver, keep_alive, clients}))
          continue;
        for (Target target : {kReceiver, kMinimal}) print(keep_alive, clients, target);
      }
    }
  };
  rows([&](bool keep_alive, int clients, Target target) {
    Summary base = Summarize(figures[{kMinimal, keep_alive, clients}]);
    const auto key = std::make_tuple(target, keep_alive, clients);
    Summary run = Summarize(figures[key]);
    std::printf("%7d %-10s %-9s %10.0f %9.1f %9.1f %9.3f %9.3f %9.3f %7.2f\n", clients,
                keep_alive ? "keep-alive" : "per-req", kTargetNames[target], run.qps, run.p50_us, run.p99_us,
                Ratio(run.qps, base.qps), Ratio(run.p50_us, base.p50_us), Ratio(run.p99_us, base.p99_us),
                PerRequest(key, switches[key].total));
  });

  std::printf("\nper request: the sleeps of the loop thread, the workers and the rest, and the preemptions; the CPU "
              "and the run-queue wait (us) of the loop thread and of the workers\n");
  std::printf("%7s %-10s %-9s %6s %6s %6s %6s %8s %8s %8s %8s\n", "clients", "conn", "target", "loop", "wrk", "rest",
              "invol", "loop cpu", "wait", "wrk cpu", "wait");
  rows([&](bool keep_alive, int clients, Target target) {
    const auto key = std::make_tuple(target, keep_alive, clients);
    const Switches& cs = switches[key];
    auto us = [&](int64_t ns) { return PerRequest(key, ns) / 1000; };
    std::printf("%7d %-10s %-9s %6.2f %6.2f %6.2f %6.2f %8.2f %8.2f %8.2f %8.2f\n", clients,
                keep_alive ? "keep-alive" : "per-req", kTargetNames[target], PerRequest(key, cs.loop.sleeps),
                PerRequest(key, cs.workers.sleeps),
                PerRequest(key, cs.total - cs.involuntary - cs.loop.sleeps - cs.workers.sleeps),
                PerRequest(key, cs.involuntary), us(cs.loop.run_ns), us(cs.loop.wait_ns), us(cs.workers.run_ns),
                us(cs.workers.wait_ns));
  });
  PrintPaired();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  receiver = std::make_unique<Receiver>();
  minimal = std::make_unique<MinimalEpollServer>(WebServer::LISTEN_BACKLOG);
  if (receiver->Port() == 0) {
    std::fprintf(stderr, "lorm_s3link_receiver_bench: the receiver did not listen\n");
    return 1;
  }
  for (bool keep_alive : {false, true}) {
    for (Target target : {kReceiver, kMinimal}) {
      std::string name = std::string("Post/") + kTargetNames[target] + (keep_alive ? "/keep-alive" : "/per-request");
      benchmark::RegisterBenchmark(name.c_str(), BM_Post, target, keep_alive)
          ->Threads(1)
          ->Threads(kManyClients)
          ->UseRealTime()
          ->MinTime(1.0);
    }
  }
  // After the runs of their own: each paired run follows the others' rows.
  for (bool keep_alive : {false, true}) {
    benchmark::RegisterBenchmark(keep_alive ? "Post/paired/keep-alive" : "Post/paired/per-request", BM_Paired,
                                 keep_alive)
        ->Threads(1)
        ->Threads(kManyClients)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  receiver.reset();
  minimal.reset();
  return 0;
}
