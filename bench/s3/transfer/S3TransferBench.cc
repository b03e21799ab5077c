// The S3 client's throughput against s3rver on loopback, beside a plain
// libcurl loop that sends the same requests unsigned (s3rver takes
// anonymous requests): 4 KiB PUT, GET and HEAD at 1 and 8 threads, and one
// 256 MiB PUT from a file and GET into a file. Over plain HTTP the client
// hashes every body into its signature, the loop does not.
//
// s3rver@3.7.1 is installed with npm into the build tree on the first run
// (LORM_S3RVER_DIR names another folder); without it the benchmark says so
// and exits 0. Its data directory lives under the same folder and is
// removed at the end.
//
// Prints each benchmark's requests/s and MB/s, then the client's rate as a
// ratio of the loop's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "s3/client/Api.h"
#include "s3/client/S3Client.h"
#include "support/PlainCurl.h"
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
  for (auto _ : state) {
    aws::PutObjectOutcome put =
        Client().PutObject({kBucket, "large/client", aws::RequestBody::FromFile(store.large_file, 0, kLarge)});
    if (!put.IsSuccess()) {
      state.SkipWithError(put.GetError().GetMessage().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void ClientLargeGet(benchmark::State& state) {
  int fd = open(store.target_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    aws::GetObjectOutcome get =
        Client().GetObject({kBucket, "large/source", "", "", aws::ResponseSink::ToFile(fd, 0)});
    if (!get.IsSuccess()) {
      state.SkipWithError(get.GetError().GetMessage().c_str());
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

// ---- the plain libcurl loop ----

const char* MethodOf(Op op) { return op == Op::kPut ? "PUT" : op == Op::kGet ? "GET" : "HEAD"; }

void CurlSmall(benchmark::State& state, Op op) {
  const std::string url = Url(SmallKey(state.thread_index()));
  CURL* curl = curl_easy_init();
  char buffer[kSmall];
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.memory = &store.small_body;
    exchange.length = store.small_body.size();
    exchange.buffer = buffer;
    exchange.capacity = sizeof buffer;
    if (!PlainRequest(curl, MethodOf(op), url, exchange)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(op == Op::kHead ? 0 : state.iterations() * static_cast<int64_t>(kSmall));
}

void CurlLargePut(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  int fd = open(store.large_file.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.fd = fd;
    exchange.length = kLarge;
    if (!PlainRequest(curl, "PUT", Url("large/loop"), exchange)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  close(fd);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void CurlLargeGet(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  int fd = open(store.target_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.out_fd = fd;
    if (!PlainRequest(curl, "GET", Url("large/source"), exchange) || exchange.received != kLarge) {
      state.SkipWithError("request failed");
      break;
    }
  }
  close(fd);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void RegisterAll() {
  const std::pair<const char*, Op> small[] = {{"Put4K", Op::kPut}, {"Get4K", Op::kGet}, {"Head4K", Op::kHead}};
  for (const auto& [name, op] : small) {
    for (const char* side : {"Client", "Loop"}) {
      auto* bench = benchmark::RegisterBenchmark((std::string(side) + "/" + name).c_str(),
                                                 std::string(side) == "Client" ? ClientSmall : CurlSmall, op);
      bench->Threads(1)->Threads(kMaxThreads)->UseRealTime();
    }
  }
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> large[] = {{"Client/Put256M", ClientLargePut},
                                                    {"Loop/Put256M", CurlLargePut},
                                                    {"Client/Get256M", ClientLargeGet},
                                                    {"Loop/Get256M", CurlLargeGet}};
  for (const auto& [name, function] : large)
    benchmark::RegisterBenchmark(name, function)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Keeps each run's rates for the closing comparison.
class RateKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto items = run.counters.find("items_per_second");
      auto bytes = run.counters.find("bytes_per_second");
      rates_[run.benchmark_name()] = {items == run.counters.end() ? 0 : double(items->second),
                                      bytes == run.counters.end() ? 0 : double(bytes->second)};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintComparison() const {
    std::printf("\n%-28s %14s %14s %14s %14s %7s\n", "benchmark", "client req/s", "loop req/s", "client MB/s",
                "loop MB/s", "ratio");
    for (const auto& [name, client] : rates_) {
      if (name.rfind("Client/", 0) != 0) continue;
      std::string rest = name.substr(7);
      auto loop = rates_.find("Loop/" + rest);
      if (loop == rates_.end() || loop->second.first <= 0) continue;
      std::printf("%-28s %14.0f %14.0f %14.1f %14.1f %6.2fx\n", rest.c_str(), client.first, loop->second.first,
                  client.second / 1e6, loop->second.second / 1e6, client.first / loop->second.first);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> rates_;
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
