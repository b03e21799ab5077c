// The S3 object I/O layer (tiering::AwsIO over the client pool) against
// s3rver on loopback, beside the bare S3 client and a plain libcurl loop
// that sends the same requests unsigned (s3rver takes anonymous requests):
//   - 4 KiB PutObject (from a file) and HeadObject at 1, 8 and 64 threads;
//   - one 256 MiB PutObject and GetObject: through AwsIO these are
//     multipart transfers (8 MiB parts, 32 threads, the pool's defaults);
//     the bare side runs the same transfers through a transfer manager
//     over a bare client, the loop the same part requests on 32 threads.
//
// Each run of AwsIO and of the bare client has a fresh pool or client, and
// counts the connections it holds open to the store when it ends. A get
// through AwsIO makes the local file durable (fsync) before it counts as
// done; the other two sides leave the bytes in the page cache, which is most
// of the difference in the 256 MiB get. The
// comparison prints every rate and the ratios of AwsIO to the bare client
// (aim >= 0.9) and to the loop (aim >= 0.8 for the 256 MiB transfers), and
// each run's connections against its threads.
//
// s3rver@3.7.1 is installed with npm into the build tree on the first run
// (LORM_S3RVER_DIR names another folder); without it the benchmark says so
// and exits 0.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "s3/AwsS3ClientPool.h"
#include "s3/S3IO.h"
#include "s3/client/ClientFixtures.h"
#include "s3/client/transfer/TransferManager.h"
#include "support/PlainCurl.h"
#include "support/ProcessFigures.h"
#include "support/S3rver.h"

namespace {

constexpr char kBucket[] = "bench";
constexpr uint64_t kSmall = 4 << 10;
constexpr uint64_t kLarge = 256ull << 20;
constexpr uint64_t kPartSize = 8ull << 20;
constexpr size_t kTransferThreads = 32;

struct Bench {
  std::string endpoint;
  int port = 0;
  std::string small_file;
  std::string small_body;
  std::string large_file;
  std::string target_file;
  // The side of the current run, made fresh by its setup.
  std::unique_ptr<AwsS3ClientPool> pool;
  std::shared_ptr<tiering::S3IO> io;
  std::shared_ptr<aws::S3Client> bare;
  std::shared_ptr<aws::TransferManager> bare_manager;
  // Connections each run held at its end, by run name.
  std::mutex mutex;
  std::map<std::string, std::pair<size_t, int>> connections;
};
Bench bench;

S3BucketCfg Bucket() {
  S3BucketCfg cfg;
  cfg.bucket_id = 1;
  cfg.host = bench.endpoint;
  cfg.bucket_name = kBucket;
  cfg.protocol = S3BucketCfg::kHttp;
  cfg.uri = S3BucketCfg::kPathStyle;
  cfg.access = S3rver::kAccessKey;
  cfg.secret = S3rver::kSecretKey;
  return cfg;
}

std::string SmallKey(int thread) { return "small/t" + std::to_string(thread); }
std::string Url(const std::string& key) { return "http://" + bench.endpoint + "/" + kBucket + "/" + key; }

// ---- run set-up: a fresh pool or client per run ----

void SetUpIo(const benchmark::State&) {
  bench.pool = std::make_unique<AwsS3ClientPool>(AwsS3ClientPool::Settings{});
  bench.io = tiering::CreateS3IO(S3LibraryType::kAws, bench.pool.get());
  bench.io->bucket_cfg = Bucket();
}

void SetUpBare(const benchmark::State&) {
  const AwsS3ClientPool::Settings defaults;
  aws::ClientConfiguration config =
      AwsS3Client::MakeClientConfiguration(Bucket(), defaults.client_max_connections, defaults.client_request_timeout_ms);
  config.endpoint_override = bench.endpoint;
  bench.bare = std::make_shared<aws::S3Client>(AwsS3Client::MakeCredentials(Bucket()), config,
                                               aws::PayloadSigning::kNever, false);
  aws::TransferManagerConfiguration transfers;
  transfers.s3_client = bench.bare;
  transfers.transfer_executor = std::make_shared<aws::PooledThreadExecutor>(defaults.multi_executor_nr, "bare");
  transfers.buffer_size = defaults.multi_buffer_size;
  transfers.transfer_buffer_max_heap_size = defaults.multi_executor_nr * defaults.multi_buffer_size;
  bench.bare_manager = aws::TransferManager::Create(transfers);
}

// Counts the run's connections, then drops its pool or client.
template <const char* kName>
void TearDown(const benchmark::State& state) {
  const std::string name = std::string(kName) + "/threads:" + std::to_string(state.threads());
  {
    std::lock_guard lock(bench.mutex);
    auto& [most, threads] = bench.connections[name];
    most = std::max(most, OpenConnectionsTo(bench.port));
    threads = state.threads();
  }
  bench.io.reset();
  bench.pool.reset();
  bench.bare_manager.reset();
  bench.bare.reset();
}

// ---- 4 KiB requests ----

enum class Op { kPut, kHead };

void IoSmall(benchmark::State& state, Op op) {
  tiering::Context ctx;
  ctx.key = SmallKey(state.thread_index());
  ctx.local_path = bench.small_file;
  ctx.size = kSmall;
  for (auto _ : state) {
    tiering::Status status = op == Op::kPut ? bench.io->PutObject(ctx) : bench.io->HeadObject(ctx, false);
    if (!status.ok()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BareSmall(benchmark::State& state, Op op) {
  const std::string key = SmallKey(state.thread_index());
  for (auto _ : state) {
    bool ok = op == Op::kPut
                  ? bench.bare->PutObject({kBucket, key, aws::RequestBody::FromFile(bench.small_file, 0, kSmall)})
                        .IsSuccess()
                  : bench.bare->HeadObject({kBucket, key}).IsSuccess();
    if (!ok) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void LoopSmall(benchmark::State& state, Op op) {
  const std::string url = Url(SmallKey(state.thread_index()));
  CURL* curl = curl_easy_init();
  int fd = open(bench.small_file.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.fd = fd;
    exchange.length = kSmall;
    if (!PlainRequest(curl, op == Op::kPut ? "PUT" : "HEAD", url, exchange)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  close(fd);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
}

// ---- 256 MiB transfers ----

void IoLargePut(benchmark::State& state) {
  tiering::Context ctx;
  ctx.key = "large/io";
  ctx.local_path = bench.large_file;
  ctx.size = kLarge;
  for (auto _ : state)
    if (!bench.io->PutObject(ctx).ok()) {
      state.SkipWithError("put failed");
      break;
    }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void IoLargeGet(benchmark::State& state) {
  tiering::Context ctx;
  ctx.key = "large/source";
  ctx.local_path = bench.target_file;
  for (auto _ : state)
    if (!bench.io->GetObject(ctx).ok()) {
      state.SkipWithError("get failed");
      break;
    }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void BareLargePut(benchmark::State& state) {
  for (auto _ : state) {
    auto handle = bench.bare_manager->UploadFile(bench.large_file, kBucket, "large/bare", "text/plain", {});
    handle->WaitUntilFinished();
    if (handle->GetStatus() != aws::TransferStatus::kCompleted) {
      state.SkipWithError("put failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void BareLargeGet(benchmark::State& state) {
  for (auto _ : state) {
    auto handle = bench.bare_manager->DownloadFile(kBucket, "large/source", 0, 0, [] {
      int fd = open(bench.target_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      return aws::Outcome<std::shared_ptr<aws::DownloadStream>>(aws::DownloadStream::ToFile(fd, 0));
    });
    handle->WaitUntilFinished();
    if (handle->GetStatus() != aws::TransferStatus::kCompleted) {
      state.SkipWithError("get failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void LoopLargePut(benchmark::State& state) {
  for (auto _ : state)
    if (!PlainMultipartUpload(Url("large/loop"), bench.large_file, kLarge, kPartSize, kTransferThreads)) {
      state.SkipWithError("put failed");
      break;
    }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void LoopLargeGet(benchmark::State& state) {
  for (auto _ : state)
    if (!PlainRangedDownload(Url("large/source"), bench.target_file, kLarge, kPartSize, kTransferThreads)) {
      state.SkipWithError("get failed");
      break;
    }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

constexpr char kIoPut[] = "Io/Put4K";
constexpr char kIoHead[] = "Io/Head4K";
constexpr char kBarePut[] = "Bare/Put4K";
constexpr char kBareHead[] = "Bare/Head4K";
constexpr char kIoPutLarge[] = "Io/Put256M";
constexpr char kIoGetLarge[] = "Io/Get256M";
constexpr char kBarePutLarge[] = "Bare/Put256M";
constexpr char kBareGetLarge[] = "Bare/Get256M";

void RegisterAll() {
  // The three sides of one load run one after the other, so that a store
  // that slows down as it fills weighs on all of them alike.
  auto small = [](const char* name, void (*fn)(benchmark::State&, Op), Op op, int threads,
                  void (*setup)(const benchmark::State&), void (*teardown)(const benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn, op)->Threads(threads)->UseRealTime();
    if (setup) b->Setup(setup)->Teardown(teardown);
  };
  for (int threads : {1, 8, 64}) {
    small(kIoPut, IoSmall, Op::kPut, threads, SetUpIo, TearDown<kIoPut>);
    small(kBarePut, BareSmall, Op::kPut, threads, SetUpBare, TearDown<kBarePut>);
    small("Loop/Put4K", LoopSmall, Op::kPut, threads, nullptr, nullptr);
    small(kIoHead, IoSmall, Op::kHead, threads, SetUpIo, TearDown<kIoHead>);
    small(kBareHead, BareSmall, Op::kHead, threads, SetUpBare, TearDown<kBareHead>);
    small("Loop/Head4K", LoopSmall, Op::kHead, threads, nullptr, nullptr);
  }
  auto large = [](const char* name, void (*fn)(benchmark::State&), void (*setup)(const benchmark::State&),
                  void (*teardown)(const benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (setup) b->Setup(setup)->Teardown(teardown);
  };
  large(kIoPutLarge, IoLargePut, SetUpIo, TearDown<kIoPutLarge>);
  large(kBarePutLarge, BareLargePut, SetUpBare, TearDown<kBarePutLarge>);
  large("Loop/Put256M", LoopLargePut, nullptr, nullptr);
  large(kIoGetLarge, IoLargeGet, SetUpIo, TearDown<kIoGetLarge>);
  large(kBareGetLarge, BareLargeGet, SetUpBare, TearDown<kBareGetLarge>);
  large("Loop/Get256M", LoopLargeGet, nullptr, nullptr);
}

// Keeps each run's rate (requests/s for 4 KiB, MB/s for 256 MiB) for the
// closing comparison, which shows the median over repetitions
// (--benchmark_repetitions, best with --benchmark_enable_random_interleaving).
class RateKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("items_per_second");
      auto bytes = run.counters.find("bytes_per_second");
      double value = rate != run.counters.end()    ? double(rate->second)
                     : bytes != run.counters.end() ? double(bytes->second) / 1e6
                                                   : 0;
      rates_[run.run_name.function_name + "/threads:" + std::to_string(run.threads)].push_back(value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintComparison() const {
    std::printf("\n%-22s %12s %12s %12s %9s %9s %6s %8s\n", "", "io", "bare", "loop", "io/bare", "io/loop", "conns",
                "threads");
    for (const auto& [name, io_rates] : rates_) {
      if (name.rfind("Io/", 0) != 0) continue;
      const std::string rest = name.substr(3);
      const double io = Median(io_rates);
      const double bare_rate = Median("Bare/" + rest);
      const double loop_rate = Median("Loop/" + rest);
      auto conns = bench.connections.find(name);
      const bool large = rest.find("256M") != std::string::npos;
      std::printf("%-22s %12.1f %12.1f %12.1f %8.2fx %8.2fx %6zu %8d\n", (rest + (large ? " MB/s" : " req/s")).c_str(),
                  io, bare_rate, loop_rate, bare_rate > 0 ? io / bare_rate : 0, loop_rate > 0 ? io / loop_rate : 0,
                  conns == bench.connections.end() ? 0 : conns->second.first,
                  large ? static_cast<int>(kTransferThreads)
                        : (conns == bench.connections.end() ? 0 : conns->second.second));
    }
    std::printf("aims: io/bare >= 0.90; io/loop >= 0.80 for 256M; conns <= threads\n");
  }

 private:
  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  double Median(const std::string& name) const {
    auto found = rates_.find(name);
    return found == rates_.end() ? 0 : Median(found->second);
  }

  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<S3rver> s3rver = S3rver::ForBenchmark("S3 I/O benchmark", LORM_S3RVER_DIR, kBucket);
  if (!s3rver) return 0;
  bench.endpoint = s3rver->Endpoint();
  bench.port = std::atoi(bench.endpoint.c_str() + bench.endpoint.find(':') + 1);
  bench.small_file = s3rver->Root() + "/small";
  bench.large_file = s3rver->Root() + "/large";
  bench.target_file = s3rver->Root() + "/target";

  tiering::S3IO::InitParser();
  int status = 0;
  // The objects the heads and gets read, and the files the puts send.
  {
    aws::ClientConfiguration config;
    config.scheme = aws::Scheme::kHttp;
    config.endpoint_override = bench.endpoint;
    config.request_timeout_ms = 60000;
    aws::S3Client seed({S3rver::kAccessKey, S3rver::kSecretKey, ""}, config, aws::PayloadSigning::kNever, false);
    bool ready = aws::testing_support::WritePatternFile(bench.small_file, kSmall) &&
                 aws::testing_support::WritePatternFile(bench.large_file, kLarge) &&
                 seed.PutObject({kBucket, "large/source", aws::RequestBody::FromFile(bench.large_file, 0, kLarge)})
                     .IsSuccess();
    for (int t = 0; ready && t < 64; t++)
      ready = seed.PutObject({kBucket, SmallKey(t), aws::RequestBody::FromFile(bench.small_file, 0, kSmall)}).IsSuccess();
    if (!ready) {
      std::printf("S3 I/O benchmark failed: the setup files or objects could not be made\n");
      status = 1;
    }
  }
  if (status == 0) {
    RegisterAll();
    RateKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    keeper.PrintComparison();
  }
  tiering::S3IO::CleanupParser();
  benchmark::Shutdown();
  return status;
}
