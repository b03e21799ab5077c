// The management API under load: ListAcl through a real lorm-agent process
// whose management server is the stand-in cluster, and in the same run the
// same call on EchoServer, a bare server built with the agent's server
// options. Each is driven by 1, 8 and 64 concurrent callers, each caller on
// a connection of its own. Every run reports calls per second and the p50
// and p99 latency of one call; a table at the end sets the agent's figures
// against the echo's.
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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "EchoServer.h"
#include "proto/acl.grpc.pb.h"
#include "support/AgentProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAgentPort = 8000;
constexpr const char* kListedPath = "/";
constexpr std::chrono::seconds kCallDeadline(5);
constexpr std::chrono::milliseconds kStartLimit(30000);
constexpr int kMaxCallers = 64;

enum Target { kEcho = 0, kAgent = 1 };
constexpr const char* kTargetNames[] = {"echo", "agent"};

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

std::unique_ptr<Callers> callers[2];

grpc::Status ListAcl(PaskAgent::Acl::Stub& stub, PaskAgent::ListAclResponse* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  PaskAgent::ListAclRequest request;
  request.set_path(kListedPath);
  return stub.ListAcl(&context, request, response);
}

// The figures of the last run of one target at one caller count.
struct RunFigures {
  std::vector<int64_t> latencies_ns;
  double seconds = 0;
};

std::mutex figures_mutex;
std::map<std::pair<Target, int>, RunFigures> figures;

double Percentile(std::vector<int64_t> values, double fraction) {
  if (values.empty()) return 0;
  size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return static_cast<double>(values[at]);
}

void BM_ListAcl(benchmark::State& state, Target target) {
  const std::pair<Target, int> key(target, state.threads());
  // Google Benchmark runs a case several times while it finds the number of
  // iterations; only the last run's figures stay. The other callers add
  // theirs only after the loop, which none enters before this one.
  if (state.thread_index() == 0) {
    std::lock_guard lock(figures_mutex);
    figures[key] = RunFigures();
  }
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
    if (!status.ok()) {
      state.SkipWithError(("ListAcl failed: " + status.error_message()).c_str());
      break;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["qps"] = benchmark::Counter(static_cast<double>(latencies.size()), benchmark::Counter::kIsRate);
  std::lock_guard lock(figures_mutex);
  RunFigures& run = figures[key];
  run.latencies_ns.insert(run.latencies_ns.end(), latencies.begin(), latencies.end());
  run.seconds = std::max(run.seconds, seconds);
}

void Register() {
  for (Target target : {kEcho, kAgent}) {
    auto* bench = benchmark::RegisterBenchmark((std::string("ListAcl/") + kTargetNames[target]).c_str(), BM_ListAcl,
                                               target);
    bench->Threads(1)->Threads(8)->Threads(kMaxCallers)->UseRealTime()->MinTime(2.0);
  }
}

struct Summary {
  double qps = 0;
  double p50_us = 0;
  double p99_us = 0;
};

Summary Summarize(const RunFigures& run) {
  Summary summary;
  if (run.seconds > 0) summary.qps = static_cast<double>(run.latencies_ns.size()) / run.seconds;
  summary.p50_us = Percentile(run.latencies_ns, 0.50) / 1000;
  summary.p99_us = Percentile(run.latencies_ns, 0.99) / 1000;
  return summary;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

void PrintTable() {
  std::printf("\n%7s | %10s %9s %9s | %10s %9s %9s | %9s %9s %9s\n", "callers", "echo qps", "p50 us", "p99 us",
              "agent qps", "p50 us", "p99 us", "qps a/e", "p50 a/e", "p99 a/e");
  for (int count : {1, 8, kMaxCallers}) {
    std::lock_guard lock(figures_mutex);
    auto echo_it = figures.find({kEcho, count});
    auto agent_it = figures.find({kAgent, count});
    if (echo_it == figures.end() || agent_it == figures.end()) continue;
    Summary echo = Summarize(echo_it->second);
    Summary agent = Summarize(agent_it->second);
    std::printf("%7d | %10.0f %9.1f %9.1f | %10.0f %9.1f %9.1f | %9.3f %9.3f %9.3f\n", count, echo.qps, echo.p50_us,
                echo.p99_us, agent.qps, agent.p50_us, agent.p99_us, Ratio(agent.qps, echo.qps),
                Ratio(agent.p50_us, echo.p50_us), Ratio(agent.p99_us, echo.p99_us));
  }
}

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
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000"});
  agent.Start(agent.Args({"http_port=" + std::to_string(kAgentPort)}));
  if (!agent.WaitForLog("Grpc server start...", kStartLimit)) {
    std::fprintf(stderr, "lorm_api_bench: the agent did not start its API server\n%s\n%s\n", agent.Stderr().c_str(),
                 agent.Log().c_str());
    return 1;
  }
  // Still single-threaded here: no gRPC object exists yet.
  if (!agent.JoinNamespaces(why)) {
    std::fprintf(stderr, "lorm_api_bench: %s\n", why.c_str());
    return 1;
  }

  EchoServer echo;
  if (echo.Port() == 0) {
    std::fprintf(stderr, "lorm_api_bench: the echo server did not start\n");
    return 1;
  }
  callers[kEcho] = std::make_unique<Callers>(echo.Port());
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

  callers[kEcho].reset();
  callers[kAgent].reset();
  agent.Signal(SIGTERM);
  bool stopped = agent.Wait(kStartLimit);
  std::printf("agent %s, exit code %d\n", stopped ? "stopped" : "did not stop", agent.ExitCode());
  return stopped && agent.ExitCode() == 0 ? 0 : 1;
}
