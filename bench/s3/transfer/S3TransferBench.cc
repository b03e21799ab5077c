// The S3 client's throughput against s3rver on loopback, beside two plain
// libcurl loops that send the same requests: 4 KiB PUT, GET and HEAD at 1
// and 8 threads, and one 256 MiB PUT from a file and GET into a file.
//   - Loop: unsigned (s3rver takes anonymous requests), so it hashes
//     nothing;
//   - Signed: signed by libcurl's own SigV4 signer, each body hashed into
//     its signature first, as the client does over plain HTTP (a file read
//     once for the hash, in pieces, and once more as it is sent).
// The signed loop is the like-for-like yardstick of the client. For the
// 4 KiB requests a paired run also has the client and the signed loop take
// turns, request by request, on each thread (PairedSmall).
//
// s3rver@3.7.1 is installed with npm into the build tree on the first run
// (LORM_S3RVER_DIR names another folder); without it the benchmark says so
// and exits 0. Its data directory lives under the same folder and is
// removed at the end.
//
// Prints each benchmark's requests/s and MB/s and the CPU each request took
// of this process and of s3rver, then the client's rate as a ratio of each
// loop's, and of the signed loop's in the paired runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "s3/client/Api.h"
#include "s3/client/S3Client.h"
#include "support/PlainCurl.h"
#include "support/ProcessFigures.h"
#include "support/S3rver.h"

namespace {

constexpr char kBucket[] = "bench";
constexpr size_t kSmall = 4 << 10;
constexpr uint64_t kLarge = 256ull << 20;
constexpr int kMaxThreads = 8;

struct Store {
  std::string endpoint;
  std::string large_file;
  std::string target_file;
  std::string small_body;
  std::unique_ptr<aws::S3Client> client;
  pid_t store_pid = -1;
};
Store store;

std::string SmallKey(int thread) { return "small/t" + std::to_string(thread); }

std::string Url(const std::string& key) { return "http://" + store.endpoint + "/" + kBucket + "/" + key; }

std::unique_ptr<aws::S3Client> MakeClient() {
  aws::ClientConfiguration config;
  config.scheme = aws::Scheme::kHttp;
  config.endpoint_override = store.endpoint;
  config.max_connections = 2 * kMaxThreads;
  config.request_timeout_ms = 60000;
  return std::make_unique<aws::S3Client>(aws::Credentials{S3rver::kAccessKey, S3rver::kSecretKey, ""}, config,
                                         aws::PayloadSigning::kNever, false);
}

aws::S3Client& Client() { return *store.client; }

// The loops' signing with s3rver's key pair.
const PlainSigning& Signing() {
  static const PlainSigning signing{std::string(S3rver::kAccessKey) + ":" + S3rver::kSecretKey};
  return signing;
}

// Reports the CPU each request of a run took, in microseconds: of this
// process (all threads: the client's or the loop's side) as "cpu_us", and of
// s3rver as "store_us". CPU time stays near its quiet value on a busy
// machine, where rates do not, and the store's tells what one side's
// requests cost the store. Thread 0 measures the whole run: it starts before
// the run's first request and reports after the last thread's last one.
class CpuMeter {
 public:
  explicit CpuMeter(const benchmark::State& state)
      : measures_(state.thread_index() == 0),
        start_(measures_ ? ProcessCpuSeconds() : 0),
        store_start_(measures_ ? ProcessCpuSecondsOf(store.store_pid) : 0) {}
  void Report(benchmark::State& state) const {
    if (!measures_) return;
    const double requests = static_cast<double>(state.iterations()) * state.threads();
    if (requests <= 0) return;
    state.counters["cpu_us"] = (ProcessCpuSeconds() - start_) * 1e6 / requests;
    state.counters["store_us"] = (ProcessCpuSecondsOf(store.store_pid) - store_start_) * 1e6 / requests;
  }

 private:
  const bool measures_;
  const double start_;
  const double store_start_;
};

// ---- the client ----

enum class Op { kPut, kGet, kHead };

// One small request of the client on `key`; true when it succeeded.
bool ClientRequest(Op op, const std::string& key, char (&buffer)[kSmall]) {
  switch (op) {
    case Op::kPut:
      return Client().PutObject({kBucket, key, aws::RequestBody::FromMemory(store.small_body)}).IsSuccess();
    case Op::kGet:
      return Client().GetObject({kBucket, key, "", "", aws::ResponseSink::ToBuffer(buffer, sizeof buffer)}).IsSuccess();
    case Op::kHead:
      return Client().HeadObject({kBucket, key}).IsSuccess();
  }
  return false;
}

void ClientSmall(benchmark::State& state, Op op) {
  const std::string key = SmallKey(state.thread_index());
  char buffer[kSmall];
  CpuMeter cpu(state);
  for (auto _ : state) {
    if (!ClientRequest(op, key, buffer)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(op == Op::kHead ? 0 : state.iterations() * static_cast<int64_t>(kSmall));
}

void ClientLargePut(benchmark::State& state) {
  CpuMeter cpu(state);
  for (auto _ : state) {
    aws::PutObjectOutcome put =
        Client().PutObject({kBucket, "large/client", aws::RequestBody::FromFile(store.large_file, 0, kLarge)});
    if (!put.IsSuccess()) {
      state.SkipWithError(put.GetError().GetMessage().c_str());
      break;
    }
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void ClientLargeGet(benchmark::State& state) {
  int fd = open(store.target_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  CpuMeter cpu(state);
  for (auto _ : state) {
    aws::GetObjectOutcome get =
        Client().GetObject({kBucket, "large/source", "", "", aws::ResponseSink::ToFile(fd, 0)});
    if (!get.IsSuccess()) {
      state.SkipWithError(get.GetError().GetMessage().c_str());
      break;
    }
  }
  cpu.Report(state);
  close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

// ---- the plain libcurl loops, unsigned or signed ----

const char* MethodOf(Op op) { return op == Op::kPut ? "PUT" : op == Op::kGet ? "GET" : "HEAD"; }

// One small request of a loop on its kept handle; true when it succeeded.
bool CurlRequest(CURL* curl, Op op, const std::string& url, bool sign, char (&buffer)[kSmall]) {
  PlainExchange exchange;
  exchange.memory = &store.small_body;
  exchange.length = store.small_body.size();
  exchange.buffer = buffer;
  exchange.capacity = sizeof buffer;
  if (sign) {
    exchange.signing = &Signing();
    if (op == Op::kPut) exchange.content_sha256 = PlainSha256Hex(store.small_body.data(), store.small_body.size());
  }
  return PlainRequest(curl, MethodOf(op), url, exchange);
}

void CurlSmall(benchmark::State& state, Op op, bool sign) {
  const std::string url = Url(SmallKey(state.thread_index()));
  CURL* curl = curl_easy_init();
  char buffer[kSmall];
  CpuMeter cpu(state);
  for (auto _ : state) {
    if (!CurlRequest(curl, op, url, sign, buffer)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  cpu.Report(state);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(op == Op::kHead ? 0 : state.iterations() * static_cast<int64_t>(kSmall));
}

// ---- paired: the client and the signed loop take turns ----

// Each iteration sends one request of the client and one of the signed loop
// on the same thread, in turns (which goes first alternates), and adds each
// one's time to its side. Both sides thus meet the store in the same state
// and the machine under the same load, which separate runs (seconds apart,
// while the store's own speed drifts and other processes come and go) do
// not: the ratio of the two sides' times is the like-for-like figure that
// noise moves least. At 8 threads a request also waits behind the other
// side's requests at the store, alike for both sides.
void PairedSmall(benchmark::State& state, Op op) {
  const std::string key = SmallKey(state.thread_index());
  const std::string url = Url(key);
  CURL* curl = curl_easy_init();
  char buffer[kSmall];
  double client_seconds = 0;
  double signed_seconds = 0;
  bool client_first = state.thread_index() % 2 == 0;
  for (auto _ : state) {
    bool ok = true;
    for (int turn = 0; turn < 2 && ok; turn++) {
      const bool client = (turn == 0) == client_first;
      const auto start = std::chrono::steady_clock::now();
      ok = client ? ClientRequest(op, key, buffer) : CurlRequest(curl, op, url, true, buffer);
      (client ? client_seconds : signed_seconds) +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!ok) {
      state.SkipWithError("request failed");
      break;
    }
    client_first = !client_first;
  }
  curl_easy_cleanup(curl);
  // Summed over the threads.
  state.counters["client_s"] = client_seconds;
  state.counters["signed_s"] = signed_seconds;
  state.SetItemsProcessed(state.iterations());
}

void CurlLargePut(benchmark::State& state, bool sign) {
  CURL* curl = curl_easy_init();
  int fd = open(store.large_file.c_str(), O_RDONLY | O_CLOEXEC);
  CpuMeter cpu(state);
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.fd = fd;
    exchange.length = kLarge;
    if (sign) {
      exchange.signing = &Signing();
      exchange.content_sha256 = PlainSha256HexOfFile(fd, 0, kLarge);
    }
    if ((sign && exchange.content_sha256.empty()) ||
        !PlainRequest(curl, "PUT", Url(sign ? "large/signed" : "large/loop"), exchange)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  cpu.Report(state);
  close(fd);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void CurlLargeGet(benchmark::State& state, bool sign) {
  CURL* curl = curl_easy_init();
  int fd = open(store.target_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  CpuMeter cpu(state);
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.out_fd = fd;
    if (sign) exchange.signing = &Signing();
    if (!PlainRequest(curl, "GET", Url("large/source"), exchange) || exchange.received != kLarge) {
      state.SkipWithError("request failed");
      break;
    }
  }
  cpu.Report(state);
  close(fd);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void RegisterAll() {
  // The three sides of one request run one after the other, so that a store
  // that slows down as it fills weighs on all of them alike.
  const std::pair<const char*, Op> small[] = {{"Put4K", Op::kPut}, {"Get4K", Op::kGet}, {"Head4K", Op::kHead}};
  for (const auto& [name, op] : small) {
    const std::string tail = std::string("/") + name;
    benchmark::RegisterBenchmark(("Client" + tail).c_str(), ClientSmall, op)
        ->Threads(1)
        ->Threads(kMaxThreads)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Loop" + tail).c_str(), CurlSmall, op, false)
        ->Threads(1)
        ->Threads(kMaxThreads)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Signed" + tail).c_str(), CurlSmall, op, true)
        ->Threads(1)
        ->Threads(kMaxThreads)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Paired" + tail).c_str(), PairedSmall, op)
        ->Threads(1)
        ->Threads(kMaxThreads)
        ->UseRealTime();
  }
  auto large = [](benchmark::internal::Benchmark* bench) {
    bench->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  large(benchmark::RegisterBenchmark("Client/Put256M", ClientLargePut));
  large(benchmark::RegisterBenchmark("Loop/Put256M", CurlLargePut, false));
  large(benchmark::RegisterBenchmark("Signed/Put256M", CurlLargePut, true));
  large(benchmark::RegisterBenchmark("Client/Get256M", ClientLargeGet));
  large(benchmark::RegisterBenchmark("Loop/Get256M", CurlLargeGet, false));
  large(benchmark::RegisterBenchmark("Signed/Get256M", CurlLargeGet, true));
}

// Keeps each run's rates (and CPU per request, where measured) for the
// closing comparison, which shows the median over repetitions
// (--benchmark_repetitions, best with --benchmark_enable_random_interleaving).
class RateKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      Samples& samples = samples_[run.benchmark_name()];
      auto add = [&run](const char* counter, std::vector<double>& to) {
        if (auto it = run.counters.find(counter); it != run.counters.end()) to.push_back(it->second);
      };
      add("items_per_second", samples.rate);
      add("bytes_per_second", samples.bytes);
      add("cpu_us", samples.cpu_us);
      add("store_us", samples.store_us);
      // A paired run's ratio: the client's rate against the signed loop's,
      // that is the signed loop's time against the client's.
      auto client_s = run.counters.find("client_s");
      auto signed_s = run.counters.find("signed_s");
      if (client_s != run.counters.end() && signed_s != run.counters.end() && client_s->second > 0)
        samples.paired.push_back(signed_s->second / client_s->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintComparison() const {
    std::printf("\n%-28s %12s %12s %12s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "", "client", "loop", "signed",
                "client", "loop", "signed", "client", "loop", "signed", "client/", "client/", "paired");
    std::printf("%-28s %12s %12s %12s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "benchmark", "MB/s|req/s",
                "MB/s|req/s", "MB/s|req/s", "cpu", "cpu", "cpu", "store", "store", "store", "loop", "signed",
                "c/s");
    for (const auto& entry : samples_) {
      const std::string& name = entry.first;
      if (name.rfind("Client/", 0) != 0) continue;
      const std::string rest = name.substr(7);
      const Figures client = Get(name);
      const Figures loop = Get("Loop/" + rest);
      const Figures sign = Get("Signed/" + rest);
      const Figures paired = Get("Paired/" + rest);
      const bool large = rest.find("256M") != std::string::npos;
      auto shown = [large](const Figures& f) { return large ? f.bytes / 1e6 : f.rate; };
      auto ratio = [&](const Figures& other) { return shown(other) > 0 ? shown(client) / shown(other) : 0; };
      // Milliseconds for a 256 MiB request, microseconds for a small one.
      auto cpu = [large](double us) { return large ? us / 1e3 : us; };
      char paired_text[16] = "-";
      if (paired.paired > 0) std::snprintf(paired_text, sizeof paired_text, "%.2fx", paired.paired);
      std::printf("%-28s %12.1f %12.1f %12.1f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %7.2fx %7.2fx %8s\n",
                  rest.c_str(), shown(client), shown(loop), shown(sign), cpu(client.cpu_us), cpu(loop.cpu_us),
                  cpu(sign.cpu_us), cpu(client.store_us), cpu(loop.store_us), cpu(sign.store_us), ratio(loop),
                  ratio(sign), paired_text);
    }
    std::printf("cpu: this process, store: s3rver, per request (ms for 256M, us for 4K); paired c/s: the client's\n"
                "rate against the signed loop's when the two take turns request by request on each thread\n");
    std::printf("aim: client/signed >= 0.90 (MB/s for 256M, requests/s for 4K)\n");
  }

 private:
  struct Samples {
    std::vector<double> rate;
    std::vector<double> bytes;
    std::vector<double> cpu_us;
    std::vector<double> store_us;
    std::vector<double> paired;
  };
  struct Figures {
    double rate = 0;
    double bytes = 0;
    double cpu_us = 0;
    double store_us = 0;
    double paired = 0;
  };
  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  Figures Get(const std::string& name) const {
    auto found = samples_.find(name);
    if (found == samples_.end()) return Figures{};
    const Samples& samples = found->second;
    return {Median(samples.rate), Median(samples.bytes), Median(samples.cpu_us), Median(samples.store_us),
            Median(samples.paired)};
  }
  std::map<std::string, Samples> samples_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<S3rver> s3rver = S3rver::ForBenchmark("S3 transfer benchmark", LORM_S3RVER_DIR, kBucket);
  if (!s3rver) return 0;
  store.endpoint = s3rver->Endpoint();
  store.store_pid = s3rver->Pid();

  aws::SDKOptions options;
  aws::InitAPI(options);
  store.client = MakeClient();
  int status = 0;
  store.small_body = std::string(kSmall, 's');
  store.large_file = s3rver->Root() + "/large";
  store.target_file = s3rver->Root() + "/target";
  {
    // The objects the GETs and HEADs read, and the file the PUTs send.
    int fd = open(store.large_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string piece(1 << 20, '\0');
    for (uint64_t at = 0; fd >= 0 && at < kLarge; at += piece.size()) {
      for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>((at + i) * 2654435761u >> 11);
      if (pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(piece.size())) break;
    }
    if (fd >= 0) close(fd);
    bool ready = Client().PutObject({kBucket, "large/source", aws::RequestBody::FromFile(store.large_file, 0, kLarge)})
                     .IsSuccess();
    for (int t = 0; ready && t < kMaxThreads; t++)
      ready = Client().PutObject({kBucket, SmallKey(t), aws::RequestBody::FromMemory(store.small_body)}).IsSuccess();
    if (!ready) {
      std::printf("S3 transfer benchmark failed: s3rver refused the client's setup requests\n");
      status = 1;
    }
  }
  if (status == 0) {
    RegisterAll();
    RateKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    keeper.PrintComparison();
  }
  store.client.reset();
  aws::ShutdownAPI(options);
  benchmark::Shutdown();
  return status;
}
