// The management API under load: ListAcl through a real lorm-agent process
// whose management server is the stand-in cluster, and in the same run the
// same call on three EchoServer baselines built with the agent's server
// options: "echo" answers on the request thread, "echo-queued" through the
// same hand-off to a worker queue as the agent (20 workers and one direct
// worker, as a default configuration has), and "model" through the same
// hand-off to a work that makes the agent's round trips to the same
// stand-in as a plain client (PlainMgrClient): the cluster-map refresh's four
// downloads and the rule listing. The agent may hold as many connections to
// the stand-in as the model's callers do at the most (four each). Like the
// agent, the baselines run in a process of their own, so that no server
// shares the library's threads or a CPU budget with the callers. Each is
// driven by 1, 8 and 64 concurrent callers, each caller on a connection of
// its own. Every run reports calls per second and the p50 and p99 latency
// of one call, and what each call cost the serving process (CPU, its
// threads' waits and preemptions) and the stand-in (CPU); a table at the
// end sets each figure against the echo's and the model's. At each caller
// count a paired run then drives the agent and the model in turns, short
// windows one after the other, and a last table gives the median and the
// spread of the pairs' ratios: the figure a shared machine moves least, and
// the one the aim is judged on.
//
// The stand-in serves a small cluster (kCluster), so that the refresh gets
// the answers a real cluster gives; after the runs the bench reports the
// refresh's failed downloads from the agent's log and the sockets left in
// TIME-WAIT, which show a road that drops its connections. For each of the
// agent's runs it sums the figures lines the agent's cluster-map refresh
// wrote during the run (windows of a second or more that end in it): how
// many calls shared each refresh and the longest wait of a call for its
// map, so that a slow run shows whether its calls waited for refreshes.
//
// The agent and the stand-in run in user, network and mount namespaces of
// their own (AgentProcess); this process joins them before it starts any
// thread, so the run needs unprivileged user namespaces. Every call has a
// deadline, and the set-up waits are bounded.
//
//   lorm_api_bench [benchmark flags]   LORM_BUILD_DIR: the build that holds
//                                      lorm-agent (default: this binary's)
#include <benchmark/benchmark.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "EchoServer.h"
#include "PlainMgrClient.h"
#include "support/LatencyFigures.h"
#include "support/PairedWindows.h"
#include "support/ProcessFigures.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "proto/acl.grpc.pb.h"
#include "support/AgentProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAgentPort = 8000;
// The stand-in holds two rules for it, so every answer carries two entries.
constexpr const char* kListedPath = "/data";
constexpr std::chrono::seconds kCallDeadline(5);
constexpr std::chrono::milliseconds kStartLimit(30000);
constexpr std::chrono::milliseconds kStopLimit(30000);
constexpr int kMaxCallers = 64;

enum Target { kEcho = 0, kEchoQueued = 1, kModel = 2, kAgent = 3 };
constexpr Target kTargets[] = {kEcho, kEchoQueued, kModel, kAgent};
constexpr const char* kTargetNames[] = {"echo", "echo-queued", "model", "agent"};
// What the agent should reach against the plain client's model.
constexpr int kAimCallers = 8;
constexpr double kAimQpsRatio = 0.80;

// The stand-in's cluster: the master, two storage servers' OSDs mirrored
// in pairs, one standby group, one EC group and two pools, as the
// refresh downloads them.
constexpr const char* kCluster =
    "node mgr 1 mgr01 mgr\n"
    "osd 101 21 0 0\n"
    "osd 102 21 0 0\n"
    "osd 201 22 0 0\n"
    "osd 202 22 0 0\n"
    "group oss 1 101 201\n"
    "group oss 2 102 202\n"
    "group standby 7 101 202\n"
    "ec 300 2 1 102 102,201,202\n"
    "pool 1 default 101,102,201,202 1,2 -\n"
    "pool 2 ec 102,201,202 - 300\n";
// The API queue's workers of a default configuration (nr_workers).
constexpr int kQueueWorkers = 20;

// One stub per caller, each over a channel of its own: distinct channel
// arguments keep the library from sharing one connection between them.
struct Callers {
  std::vector<std::unique_ptr<PaskAgent::Acl::Stub>> stubs;

  explicit Callers(int port) {
    for (int i = 0; i < kMaxCallers; i++) {
      grpc::ChannelArguments args;
      args.SetInt("lorm.bench.caller", i);
      stubs.push_back(PaskAgent::Acl::NewStub(grpc::CreateCustomChannel(
          "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args)));
    }
  }
};

std::unique_ptr<Callers> callers[std::size(kTargets)];

grpc::Status ListAcl(PaskAgent::Acl::Stub& stub, PaskAgent::ListAclResponse* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  PaskAgent::ListAclRequest request;
  request.set_path(kListedPath);
  return stub.ListAcl(&context, request, response);
}

// The figures of the last run of one target at one caller count.
std::mutex figures_mutex;
std::map<std::pair<Target, int>, RunFigures> figures;

// The process that serves each target (the baselines share one) and the
// stand-in's, set before the runs.
pid_t server_pids[std::size(kTargets)] = {-1, -1, -1, -1};
pid_t sim_pid = -1;

// What one run cost the server and the stand-in, per call: CPU time and the
// server's context switches stay near their quiet values on a busy machine,
// where rates do not, so a run slower than the others shows whether the
// server did more (a spinning or convoying thread) or only waited longer
// for the CPUs.
struct CostFigures {
  double server_cpu_us = 0;
  double server_switches = 0;
  double server_preempted = 0;
  double sim_cpu_us = 0;
};
std::map<std::pair<Target, int>, CostFigures> costs;

// The agent's log, set before the runs.
std::string agent_log;

uintmax_t AgentLogSize() {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(agent_log, error);
  return error ? 0 : size;
}

std::string ReadAgentLog() {
  std::ifstream in(agent_log);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The part of the agent's log each of its runs wrote: from, to (bytes).
std::map<int, std::pair<uintmax_t, uintmax_t>> agent_log_spans;

// The figures lines of the agent's cluster-map refresh within one run,
// summed: the windows' calls and refreshes, their largest share of one
// refresh and their longest wait.
struct FlightFigures {
  int windows = 0;
  uint64_t calls = 0;
  uint64_t refreshes = 0;
  uint64_t most_calls = 0;
  uint64_t dropped = 0;
  uint64_t failed = 0;
  uint64_t longest_wait_us = 0;
};

FlightFigures FlightFiguresIn(const std::string& log, std::pair<uintmax_t, uintmax_t> span) {
  FlightFigures out;
  if (span.first >= log.size() || span.second <= span.first) return out;
  const std::string part = log.substr(span.first, std::min<uintmax_t>(span.second, log.size()) - span.first);
  size_t at = 0;
  while (at < part.size()) {
    size_t end = part.find('\n', at);
    if (end == std::string::npos) end = part.size();
    const std::string line = part.substr(at, end - at);
    at = end + 1;
    const size_t site = line.find(" InitCommon:");
    const size_t text = site == std::string::npos ? site : line.find("] ", site);
    if (text == std::string::npos) continue;
    uint64_t calls, ms, refreshes, most, dropped, failed, wait_us;
    if (std::sscanf(line.c_str() + text + 2,
                    "%" SCNu64 " calls in %" SCNu64 " ms shared %" SCNu64 " refreshes: at most %" SCNu64
                    " calls on one, %" SCNu64 " downloads older than the map held, %" SCNu64
                    " failed; the longest wait %" SCNu64 " us",
                    &calls, &ms, &refreshes, &most, &dropped, &failed, &wait_us) != 7)
      continue;
    out.windows++;
    out.calls += calls;
    out.refreshes += refreshes;
    out.most_calls = std::max(out.most_calls, most);
    out.dropped += dropped;
    out.failed += failed;
    out.longest_wait_us = std::max(out.longest_wait_us, wait_us);
  }
  return out;
}

// The switches are summed over the server's live threads: those of a
// thread that ended during the run (an idle request thread the library
// lets go) leave the sum, so a run can end with fewer than it began with;
// it then has no figure (nan), not a wrapped-around one.
double SwitchesPerCall(uint64_t before, uint64_t after, double calls) {
  if (after < before) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(after - before) / calls;
}

class CostMeter {
 public:
  explicit CostMeter(Target target) : target_(target) {
    server_ = ProcessCountersOf(server_pids[target]);
    sim_ = ProcessCountersOf(sim_pid);
  }
  CostFigures PerCall(size_t calls) const {
    CostFigures out;
    if (calls == 0) return out;
    const ProcessCounters server = ProcessCountersOf(server_pids[target_]);
    const ProcessCounters sim = ProcessCountersOf(sim_pid);
    const double n = static_cast<double>(calls);
    out.server_cpu_us = (server.cpu_seconds - server_.cpu_seconds) * 1e6 / n;
    out.server_switches = SwitchesPerCall(server_.voluntary_switches, server.voluntary_switches, n);
    out.server_preempted = SwitchesPerCall(server_.involuntary_switches, server.involuntary_switches, n);
    out.sim_cpu_us = (sim.cpu_seconds - sim_.cpu_seconds) * 1e6 / n;
    return out;
  }

 private:
  const Target target_;
  ProcessCounters server_;
  ProcessCounters sim_;
};

void BM_ListAcl(benchmark::State& state, Target target) {
  const std::pair<Target, int> key(target, state.threads());
  // Google Benchmark runs a case several times while it finds the number of
  // iterations; only the last run's figures stay. The other callers add
  // theirs only after the loop, which none enters before this one.
  if (state.thread_index() == 0) {
    std::lock_guard lock(figures_mutex);
    figures[key] = RunFigures();
  }
  // Thread 0 measures the whole run: Google Benchmark starts and ends the
  // callers' loops together.
  std::optional<CostMeter> cost;
  if (state.thread_index() == 0) cost.emplace(target);
  const bool log_span = target == kAgent && state.thread_index() == 0;
  const uintmax_t log_from = log_span ? AgentLogSize() : 0;
  PaskAgent::Acl::Stub& stub = *callers[target]->stubs[static_cast<size_t>(state.thread_index())];
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 16);
  Clock::time_point start;
  bool first = true;
  for (auto _ : state) {
    if (first) {
      start = Clock::now();
      first = false;
    }
    PaskAgent::ListAclResponse response;
    auto before = Clock::now();
    grpc::Status status = ListAcl(stub, &response);
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
    if (!status.ok() || response.result().error_code() != 0) {
      state.SkipWithError(("ListAcl failed: " + status.error_message() + response.result().result()).c_str());
      break;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["qps"] = benchmark::Counter(static_cast<double>(latencies.size()), benchmark::Counter::kIsRate);
  std::lock_guard lock(figures_mutex);
  figures[key].Add(latencies, seconds);
  if (cost) costs[key] = cost->PerCall(state.iterations() * static_cast<size_t>(state.threads()));
  if (log_span) agent_log_spans[state.threads()] = {log_from, AgentLogSize()};
}

// ---- paired: the agent and the model in turns within one run ----
//
// The agent is the subject and the model its baseline (PairedWindows): the
// figure is the median over the pairs of the agent's calls per second
// against the model's, with the spread of the pairs beside it.
std::unique_ptr<benchsupport::PairedWindows> paired_windows;
// Every paired run's ratios at each caller count (in millionths), kept over
// repetitions.
std::map<int, std::vector<int64_t>> paired_ratios;

void BM_Paired(benchmark::State& state) {
  // Built before the loop, which no caller enters before this one.
  if (state.thread_index() == 0) paired_windows = std::make_unique<benchsupport::PairedWindows>(state.threads());
  const auto caller = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    paired_windows->Drive(state.thread_index(), [&](benchsupport::PairedSide side) {
      PaskAgent::Acl::Stub& stub = *callers[side == benchsupport::PairedSide::kSubject ? kAgent : kModel]->stubs[caller];
      PaskAgent::ListAclResponse response;
      grpc::Status status = ListAcl(stub, &response);
      if (status.ok() && response.result().error_code() == 0) return true;
      state.SkipWithError(("ListAcl failed: " + status.error_message() + response.result().result()).c_str());
      return false;
    });
  }
  // Every caller's windows have ended: Google Benchmark ends the callers'
  // loops together.
  if (state.thread_index() != 0) return;
  std::vector<int64_t> ratios = paired_windows->RateRatiosPpm();
  if (!ratios.empty()) state.counters["agent/model"] = Percentile(ratios, 0.5) / 1e6;
  std::lock_guard lock(figures_mutex);
  std::vector<int64_t>& kept = paired_ratios[state.threads()];
  kept.insert(kept.end(), ratios.begin(), ratios.end());
}

// By caller count, then target: the runs a figure compares (the agent's and
// the model's at one count) follow each other within seconds, so that a
// change of the machine's load between them (another process starting or
// ending) moves their ratio as little as it can.
void Register() {
  for (int count : {1, 8, kMaxCallers}) {
    for (Target target : kTargets) {
      auto* bench = benchmark::RegisterBenchmark((std::string("ListAcl/") + kTargetNames[target]).c_str(),
                                                 BM_ListAcl, target);
      bench->Threads(count)->UseRealTime()->MinTime(2.0);
    }
    benchmark::RegisterBenchmark("ListAcl/paired", BM_Paired)->Threads(count)->Iterations(1)->UseRealTime();
  }
}

// The summary of a target's run, or an empty one.
Summary SummaryOf(Target target, int count) {
  auto it = figures.find({target, count});
  return it == figures.end() ? Summary() : Summarize(it->second);
}

// Per caller count, the paired runs' ratios: their median and spread.
// Called with figures_mutex held.
void PrintPaired() {
  if (paired_ratios.empty()) return;
  std::printf("\n%-6s %7s %6s %11s %7s %7s %7s %7s\n", "", "callers", "pairs", "agent/model", "q1", "q3", "min",
              "max");
  for (const auto& [count, ratios] : paired_ratios) {
    if (ratios.empty()) {
      std::printf("%-6s %7d %6d %11s\n", "paired", count, 0, "-");
      continue;
    }
    const benchsupport::PairedSpread spread = benchsupport::SpreadOf(ratios);
    std::printf("%-6s %7d %6zu %11.3f %7.3f %7.3f %7.3f %7.3f\n", "paired", count, spread.pairs, spread.median,
                spread.q1, spread.q3, spread.min, spread.max);
  }
  std::printf("paired: the agent and the model in turns, %lld ms each with all callers on one, which goes first\n"
              "alternating; agent/model = the median over the pairs of the agent's qps against the model's in the\n"
              "adjacent window; spread: q1-q3 the middle half of the pairs, min-max all of them\n",
              static_cast<long long>(benchsupport::PairedWindows::kWindow.count()));
}

void PrintTable() {
  std::printf("\n%7s  %-11s %10s %9s %9s %9s %9s %9s %10s %10s %8s %8s %8s %8s\n", "callers", "target", "qps",
              "p50 us", "p99 us", "qps/echo", "p50/echo", "p99/echo", "qps/model", "p50/model", "srv cpu", "srv cs",
              "srv pre", "sim cpu");
  std::lock_guard lock(figures_mutex);
  for (int count : {1, 8, kMaxCallers}) {
    Summary echo = SummaryOf(kEcho, count);
    Summary model = SummaryOf(kModel, count);
    for (Target target : kTargets) {
      if (figures.find({target, count}) == figures.end()) continue;
      Summary run = SummaryOf(target, count);
      const CostFigures cost = costs[{target, count}];
      std::printf("%7d  %-11s %10.0f %9.1f %9.1f %9.3f %9.3f %9.3f %10.3f %10.3f %8.1f %8.2f %8.2f %8.1f\n", count,
                  kTargetNames[target], run.qps, run.p50_us, run.p99_us, Ratio(run.qps, echo.qps),
                  Ratio(run.p50_us, echo.p50_us), Ratio(run.p99_us, echo.p99_us), Ratio(run.qps, model.qps),
                  Ratio(run.p50_us, model.p50_us), cost.server_cpu_us, cost.server_switches, cost.server_preempted,
                  cost.sim_cpu_us);
    }
  }
  std::printf("per call: srv cpu = the server's CPU us, srv cs / srv pre = its threads' waits / preemptions, sim\n"
              "cpu = the stand-in's CPU us (the model and the agent use it)\n");
  const std::string log_text = ReadAgentLog();
  std::printf("\n%7s  %7s %9s %9s %9s %8s %8s %7s %9s\n", "callers", "windows", "calls", "refreshes", "calls/ref",
              "most/ref", "dropped", "failed", "wait ms");
  for (int count : {1, 8, kMaxCallers}) {
    auto span = agent_log_spans.find(count);
    if (span == agent_log_spans.end()) continue;
    const FlightFigures flight = FlightFiguresIn(log_text, span->second);
    std::printf("%7d  %7d %9" PRIu64 " %9" PRIu64 " %9.2f %8" PRIu64 " %8" PRIu64 " %7" PRIu64 " %9.2f\n", count,
                flight.windows, flight.calls, flight.refreshes,
                Ratio(static_cast<double>(flight.calls), static_cast<double>(flight.refreshes)), flight.most_calls,
                flight.dropped, flight.failed, static_cast<double>(flight.longest_wait_us) / 1000.0);
  }
  std::printf("the agent's cluster-map refreshes in its runs, from its figures lines (windows that end in the run):\n"
              "calls/ref = calls per refresh, most/ref = the most calls on one, dropped = downloads with a list\n"
              "older than the one held, wait ms = the longest wait of a call for its map (the model runs a refresh\n"
              "per call)\n");
  PrintPaired();
  auto paired = paired_ratios.find(kAimCallers);
  if (paired == paired_ratios.end() || paired->second.empty()) return;
  std::printf("aim at %d callers (the paired median of the agent's qps against the model's >= %.2f): %s\n",
              kAimCallers, kAimQpsRatio, Percentile(paired->second, 0.5) / 1e6 >= kAimQpsRatio ? "met" : "not met");
}

// The stand-in's TCP port as the management server, from the ports it
// printed ("mgr <port>"); 0 when not found.
int SimMgrPort(const AgentProcess& agent) {
  std::ifstream in(agent.Dir().File("sim.out"));
  std::string role;
  int port = 0;
  while (in >> role >> port) {
    if (role == "mgr") return port;
  }
  return 0;
}

// The TCP sockets of this network namespace in TIME-WAIT (state 06 of
// /proc/net/tcp and tcp6).
int TimeWaitSockets() {
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      char local[64], remote[64], state[8];
      if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) == 3 && std::string(state) == "06")
        count++;
    }
  }
  return count;
}

// The API request queue of a default configuration: its workers, then one
// that takes direct works only.
class BenchApiQueue {
 public:
  BenchApiQueue() : queue_(std::make_shared<MultiWorkQueue>(0, 1000)) {
    for (int i = 1; i <= kQueueWorkers + 1; i++) {
      bool direct_only = i > kQueueWorkers;
      workers_.push_back(std::make_unique<Worker>(direct_only ? "dw1" : "w" + std::to_string(i), queue_,
                                                  direct_only ? QueueWorkType_DIRECT : QueueWorkType_ALL));
      workers_.back()->SetBufferLengths(kWorkerBufLen, kWorkerBufLen, 0);
      workers_.back()->Start();
    }
  }
  ~BenchApiQueue() {
    for (auto& worker : workers_) worker->TerminateAndWake();
    for (auto& worker : workers_) worker->Join();
  }
  MultiWorkQueue* Queue() { return queue_.get(); }

 private:
  static constexpr uint64_t kWorkerBufLen = 1 << 20;
  std::shared_ptr<MultiWorkQueue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// The baselines' process: forked before this process has a thread, it runs
// both echo servers until SIGTERM. Stops the child at destruction.
class EchoProcess {
 public:
  // False with the reason in `why` when the child did not report its ports
  // within kStartLimit.
  bool Start(int mgr_port, std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) {
      why = "pipe failed";
      return false;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // Blocked before the servers start threads, so that all inherit it.
      sigprocmask(SIG_BLOCK, &stop, nullptr);
      RunChild(fds[1], stop, mgr_port);
    }
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    ssize_t got = 0;
    if (poll(&ready, 1, static_cast<int>(kStartLimit.count())) == 1) got = read(fds[0], ports_, sizeof(ports_));
    close(fds[0]);
    if (got != static_cast<ssize_t>(sizeof(ports_)) || ports_[kEcho] == 0 || ports_[kEchoQueued] == 0 ||
        ports_[kModel] == 0) {
      why = "the echo servers did not start";
      return false;
    }
    return true;
  }
  ~EchoProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kStopLimit;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int Port(Target target) const { return ports_[target]; }
  pid_t Pid() const { return pid_; }

 private:
  [[noreturn]] static void RunChild(int out, const sigset_t& stop, int mgr_port) {
    {
      BenchApiQueue queue;
      PlainMgrClient client(mgr_port, kListedPath);
      EchoServer echo;
      EchoServer echo_queued(queue.Queue());
      EchoServer model(queue.Queue(),
                       [&client](const std::string&, std::string* result) { return client.ListAcl(result); });
      int ports[3] = {echo.Port(), echo_queued.Port(), model.Port()};
      if (write(out, ports, sizeof(ports)) != static_cast<ssize_t>(sizeof(ports))) _exit(1);
      close(out);
      int signal = 0;
      while (sigwait(&stop, &signal) != 0) {
      }
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  // Indexed by kEcho, kEchoQueued and kModel.
  int ports_[3] = {0, 0, 0};
};

// The build folder of this binary (<build>/bench/api/lorm_api_bench).
std::string OwnBuildDir() {
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length <= 0) return ".";
  std::string path(exe, static_cast<size_t>(length));
  for (int i = 0; i < 3; i++) path = path.substr(0, path.rfind('/'));
  return path;
}

// Waits until the agent answers ListAcl with status OK; its first answer.
bool WaitUntilAnswering(PaskAgent::ListAclResponse* first) {
  auto deadline = Clock::now() + kStartLimit;
  do {
    *first = PaskAgent::ListAclResponse();
    if (ListAcl(*callers[kAgent]->stubs[0], first).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("LORM_BUILD_DIR", OwnBuildDir().c_str(), 0);

  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) {
    std::fprintf(stderr, "lorm_api_bench: %s\n", why.c_str());
    return 1;
  }
  AgentProcess agent;
  agent.Dir().Write("cluster.txt", kCluster);
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--cluster", agent.Dir().File("cluster.txt"), "--acl",
                        "ip:ro:/data:10.0.1.[5-9]", "--acl", "id:rw:/data:client-a"});
  // The worker counts of a default configuration, not the small ones of the
  // end-to-end tests: the API queue's workers bound the calls served at once.
  // The connections to the management server are the model's, whose every
  // caller holds a refresh's worth of its own: with the default six a call's
  // listing waits for a connection while the refresh holds four, a limit of
  // the configuration that the model does not have.
  const std::string conns = std::to_string(PlainMgrClient::kRefreshDownloads * kMaxCallers);
  agent.Start(agent.Args({"http_port=" + std::to_string(kAgentPort), "nr_workers=20", "nr_sub_workers=32",
                          "websrv_nr_workers=128", "nr_conn_socks_pernode=" + conns}));
  if (!agent.WaitForLog("Grpc server start...", kStartLimit)) {
    std::fprintf(stderr, "lorm_api_bench: the agent did not start its API server\n%s\n%s\n", agent.Stderr().c_str(),
                 agent.Log().c_str());
    return 1;
  }
  // Still single-threaded here: no gRPC object exists yet. The baselines'
  // process is forked after the join, into the same namespaces.
  if (!agent.JoinNamespaces(why)) {
    std::fprintf(stderr, "lorm_api_bench: %s\n", why.c_str());
    return 1;
  }

  // Forked while this process still has one thread: no gRPC object yet.
  const int mgr_port = SimMgrPort(agent);
  if (mgr_port == 0) {
    std::fprintf(stderr, "lorm_api_bench: the stand-in did not report its management port\n");
    return 1;
  }
  EchoProcess echo;
  if (!echo.Start(mgr_port, why)) {
    std::fprintf(stderr, "lorm_api_bench: %s\n", why.c_str());
    return 1;
  }
  server_pids[kEcho] = server_pids[kEchoQueued] = server_pids[kModel] = echo.Pid();
  server_pids[kAgent] = agent.Pid();
  agent_log = agent.Dir().File("agent.log");
  sim_pid = agent.SimPid();
  callers[kEcho] = std::make_unique<Callers>(echo.Port(kEcho));
  callers[kEchoQueued] = std::make_unique<Callers>(echo.Port(kEchoQueued));
  callers[kModel] = std::make_unique<Callers>(echo.Port(kModel));
  callers[kAgent] = std::make_unique<Callers>(kAgentPort);
  PaskAgent::ListAclResponse first;
  if (!WaitUntilAnswering(&first)) {
    std::fprintf(stderr, "lorm_api_bench: the agent does not answer ListAcl\n%s\n", agent.Log().c_str());
    return 1;
  }
  std::printf("agent's answer to ListAcl path=%s: error_code=%u result=\"%s\" rules=%d\n", kListedPath,
              first.result().error_code(), first.result().result().c_str(), first.acl_info_list_size());

  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  std::printf("failed cluster-map downloads: %zu, sockets in TIME-WAIT: %d\n", agent.LogCount("Failed to fetch "),
              TimeWaitSockets());

  for (auto& target_callers : callers) target_callers.reset();
  agent.Signal(SIGTERM);
  bool stopped = agent.Wait(kStopLimit);
  std::printf("agent %s, exit code %d\n", stopped ? "stopped" : "did not stop", agent.ExitCode());
  return stopped && agent.ExitCode() == 0 ? 0 : 1;
}
