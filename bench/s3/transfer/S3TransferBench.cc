// The S3 client's throughput against s3rver on loopback, beside two plain
// libcurl loops that send the same requests: 4 KiB PUT, GET and HEAD at 1
// and 8 threads, and one 256 MiB PUT from a file and GET into a file.
//   - Loop: unsigned (s3rver takes anonymous requests), so it hashes
//     nothing;
//   - Signed: signed by libcurl's own SigV4 signer, each body hashed into
//     its signature first, as the client does over plain HTTP (a file read
//     once for the hash, in pieces, and once more as it is sent).
// The signed loop is the like-for-like yardstick of the client.
//
// s3rver@3.7.1 is installed with npm into the build tree on the first run
// (LORM_S3RVER_DIR names another folder); without it the benchmark says so
// and exits 0. Its data directory lives under the same folder and is
// removed at the end.
//
// Prints each benchmark's requests/s and MB/s, the process CPU each 256 MiB
// request took, then the client's rate as a ratio of each loop's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Reports the process CPU (all threads) each request of a one-thread run
// took, in milliseconds.
class CpuMeter {
 public:
  CpuMeter() : start_(ProcessCpuSeconds()) {}
  void Report(benchmark::State& state) const {
    state.counters["cpu_ms"] =
        state.iterations() > 0 ? (ProcessCpuSeconds() - start_) * 1e3 / static_cast<double>(state.iterations()) : 0;
  }

 private:
  const double start_;
};

// ---- the client ----

enum class Op { kPut, kGet, kHead };

void ClientSmall(benchmark::State& state, Op op) {
  const std::string key = SmallKey(state.thread_index());
  char buffer[kSmall];
  for (auto _ : state) {
    bool ok = false;
    switch (op) {
      case Op::kPut:
        ok = Client().PutObject({kBucket, key, aws::RequestBody::FromMemory(store.small_body)}).IsSuccess();
        break;
      case Op::kGet:
        ok = Client().GetObject({kBucket, key, "", "", aws::ResponseSink::ToBuffer(buffer, sizeof buffer)}).IsSuccess();
        break;
      case Op::kHead:
        ok = Client().HeadObject({kBucket, key}).IsSuccess();
        break;
    }
    if (!ok) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(op == Op::kHead ? 0 : state.iterations() * static_cast<int64_t>(kSmall));
}

void ClientLargePut(benchmark::State& state) {
  CpuMeter cpu;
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
  CpuMeter cpu;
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

void CurlSmall(benchmark::State& state, Op op, bool sign) {
  const std::string url = Url(SmallKey(state.thread_index()));
  CURL* curl = curl_easy_init();
  char buffer[kSmall];
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.memory = &store.small_body;
    exchange.length = store.small_body.size();
    exchange.buffer = buffer;
    exchange.capacity = sizeof buffer;
    if (sign) {
      exchange.signing = &Signing();
      if (op == Op::kPut) exchange.content_sha256 = PlainSha256Hex(store.small_body.data(), store.small_body.size());
    }
    if (!PlainRequest(curl, MethodOf(op), url, exchange)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(op == Op::kHead ? 0 : state.iterations() * static_cast<int64_t>(kSmall));
}

void CurlLargePut(benchmark::State& state, bool sign) {
  CURL* curl = curl_easy_init();
  int fd = open(store.large_file.c_str(), O_RDONLY | O_CLOEXEC);
  CpuMeter cpu;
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
  CpuMeter cpu;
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
      add("cpu_ms", samples.cpu_ms);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintComparison() const {
    std::printf("\n%-28s %12s %12s %12s %10s %10s %10s %9s %11s\n", "", "client", "loop", "signed", "client",
                "loop", "signed", "client/", "client/");
    std::printf("%-28s %12s %12s %12s %10s %10s %10s %9s %11s\n", "benchmark", "MB/s|req/s", "MB/s|req/s",
                "MB/s|req/s", "cpu ms", "cpu ms", "cpu ms", "loop", "signed");
    for (const auto& entry : samples_) {
      const std::string& name = entry.first;
      if (name.rfind("Client/", 0) != 0) continue;
      const std::string rest = name.substr(7);
      const Figures client = Get(name);
      const Figures loop = Get("Loop/" + rest);
      const Figures sign = Get("Signed/" + rest);
      const bool large = rest.find("256M") != std::string::npos;
      auto shown = [large](const Figures& f) { return large ? f.bytes / 1e6 : f.rate; };
      auto ratio = [&](const Figures& other) { return shown(other) > 0 ? shown(client) / shown(other) : 0; };
      auto cpu = [large](const Figures& f) {
        char text[32] = "-";
        if (large) std::snprintf(text, sizeof text, "%.0f", f.cpu_ms);
        return std::string(text);
      };
      std::printf("%-28s %12.1f %12.1f %12.1f %10s %10s %10s %8.2fx %10.2fx\n", rest.c_str(), shown(client),
                  shown(loop), shown(sign), cpu(client).c_str(), cpu(loop).c_str(), cpu(sign).c_str(), ratio(loop),
                  ratio(sign));
    }
    std::printf("aim: client/signed >= 0.90 (MB/s for 256M, requests/s for 4K)\n");
  }

 private:
  struct Samples {
    std::vector<double> rate;
    std::vector<double> bytes;
    std::vector<double> cpu_ms;
  };
  struct Figures {
    double rate = 0;
    double bytes = 0;
    double cpu_ms = 0;
  };
  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  Figures Get(const std::string& name) const {
    auto found = samples_.find(name);
    if (found == samples_.end()) return Figures{};
    return {Median(found->second.rate), Median(found->second.bytes), Median(found->second.cpu_ms)};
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
