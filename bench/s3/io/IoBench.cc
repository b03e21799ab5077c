// The S3 object I/O layer (tiering::AwsIO over the client pool) against
// s3rver on loopback, beside the bare S3 client and two plain libcurl loops
// that send the same requests:
//   - 4 KiB PutObject (from a file) and HeadObject at 1, 8 and 64 threads;
//   - one 256 MiB PutObject and GetObject: through AwsIO these are
//     multipart transfers (8 MiB parts, 32 threads, the pool's defaults);
//     the bare side runs the same transfers through a transfer manager
//     over a bare client, the loops the same part requests on 32 threads.
// The loops:
//   - Loop: unsigned (s3rver takes anonymous requests), the bytes of a get
//     left in the page cache;
//   - Signed: signed by libcurl's own SigV4 signer, each body read into
//     memory once and hashed into its signature, as AwsIO does over plain
//     HTTP, and a get made durable by one fsync at its end, as AwsIO makes
//     its local file durable before the get counts as done.
// The signed loop is the like-for-like yardstick of AwsIO; the bare client
// and the unsigned loop neither sync nor (the loop) hash.
//
// Each run of AwsIO and of the bare client has a fresh pool or client, and
// counts the connections it holds open to the store when it ends. The
// comparison prints every rate, the ratios of AwsIO to the bare client, the
// unsigned loop and the signed loop (aim >= 0.9 of the signed loop), and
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

// The signed loop's key pair: s3rver's.
const PlainSigning& Signing() {
  static const PlainSigning signing{std::string(S3rver::kAccessKey) + ":" + S3rver::kSecretKey};
  return signing;
}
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

void LoopSmall(benchmark::State& state, Op op, bool sign) {
  const std::string url = Url(SmallKey(state.thread_index()));
  CURL* curl = curl_easy_init();
  int fd = open(bench.small_file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string body;
  for (auto _ : state) {
    PlainExchange exchange;
    exchange.length = op == Op::kPut ? kSmall : 0;
    if (sign) {
      exchange.signing = &Signing();
      if (op == Op::kPut) {
        // Read once, hashed and sent from memory.
        body.resize(kSmall);
        if (pread(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) {
          state.SkipWithError("read failed");
          break;
        }
        exchange.memory = &body;
        exchange.content_sha256 = PlainSha256Hex(body.data(), body.size());
      }
    } else {
      exchange.fd = fd;
    }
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

void LoopLargePut(benchmark::State& state, bool sign) {
  for (auto _ : state)
    if (!PlainMultipartUpload(Url(sign ? "large/signed" : "large/loop"), bench.large_file, kLarge, kPartSize,
                              kTransferThreads, sign ? &Signing() : nullptr)) {
      state.SkipWithError("put failed");
      break;
    }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}

void LoopLargeGet(benchmark::State& state, bool sign) {
  for (auto _ : state)
    if (!PlainRangedDownload(Url("large/source"), bench.target_file, kLarge, kPartSize, kTransferThreads,
                             sign ? &Signing() : nullptr, sign)) {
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
  // The four sides of one load run one after the other, so that a store
  // that slows down as it fills weighs on all of them alike.
  auto small = [](const char* name, void (*fn)(benchmark::State&, Op), Op op, int threads,
                  void (*setup)(const benchmark::State&), void (*teardown)(const benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn, op)->Threads(threads)->UseRealTime();
    if (setup) b->Setup(setup)->Teardown(teardown);
  };
  auto loop = [](const char* name, Op op, bool sign, int threads) {
    benchmark::RegisterBenchmark(name, LoopSmall, op, sign)->Threads(threads)->UseRealTime();
  };
  for (int threads : {1, 8, 64}) {
    small(kIoPut, IoSmall, Op::kPut, threads, SetUpIo, TearDown<kIoPut>);
    small(kBarePut, BareSmall, Op::kPut, threads, SetUpBare, TearDown<kBarePut>);
    loop("Loop/Put4K", Op::kPut, false, threads);
    loop("Signed/Put4K", Op::kPut, true, threads);
    small(kIoHead, IoSmall, Op::kHead, threads, SetUpIo, TearDown<kIoHead>);
    small(kBareHead, BareSmall, Op::kHead, threads, SetUpBare, TearDown<kBareHead>);
    loop("Loop/Head4K", Op::kHead, false, threads);
    loop("Signed/Head4K", Op::kHead, true, threads);
  }
  auto large = [](benchmark::internal::Benchmark* b, void (*setup)(const benchmark::State&),
                  void (*teardown)(const benchmark::State&)) {
    b->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (setup) b->Setup(setup)->Teardown(teardown);
  };
  large(benchmark::RegisterBenchmark(kIoPutLarge, IoLargePut), SetUpIo, TearDown<kIoPutLarge>);
  large(benchmark::RegisterBenchmark(kBarePutLarge, BareLargePut), SetUpBare, TearDown<kBarePutLarge>);
  large(benchmark::RegisterBenchmark("Loop/Put256M", LoopLargePut, false), nullptr, nullptr);
  large(benchmark::RegisterBenchmark("Signed/Put256M", LoopLargePut, true), nullptr, nullptr);
  large(benchmark::RegisterBenchmark(kIoGetLarge, IoLargeGet), SetUpIo, TearDown<kIoGetLarge>);
  large(benchmark::RegisterBenchmark(kBareGetLarge, BareLargeGet), SetUpBare, TearDown<kBareGetLarge>);
  large(benchmark::RegisterBenchmark("Loop/Get256M", LoopLargeGet, false), nullptr, nullptr);
  large(benchmark::RegisterBenchmark("Signed/Get256M", LoopLargeGet, true), nullptr, nullptr);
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
    std::printf("\n%-22s %12s %12s %12s %12s %9s %9s %10s %6s %8s\n", "", "io", "bare", "loop", "signed", "io/bare",
                "io/loop", "io/signed", "conns", "threads");
    for (const auto& [name, io_rates] : rates_) {
      if (name.rfind("Io/", 0) != 0) continue;
      const std::string rest = name.substr(3);
      const double io = Median(io_rates);
      const double bare_rate = Median("Bare/" + rest);
      const double loop_rate = Median("Loop/" + rest);
      const double signed_rate = Median("Signed/" + rest);
      auto conns = bench.connections.find(name);
      const bool large = rest.find("256M") != std::string::npos;
      std::printf("%-22s %12.1f %12.1f %12.1f %12.1f %8.2fx %8.2fx %9.2fx %6zu %8d\n",
                  (rest + (large ? " MB/s" : " req/s")).c_str(), io, bare_rate, loop_rate, signed_rate,
                  bare_rate > 0 ? io / bare_rate : 0, loop_rate > 0 ? io / loop_rate : 0,
                  signed_rate > 0 ? io / signed_rate : 0,
                  conns == bench.connections.end() ? 0 : conns->second.first,
                  large ? static_cast<int>(kTransferThreads)
                        : (conns == bench.connections.end() ? 0 : conns->second.second));
    }
    std::printf("aims: io/signed >= 0.90; io/bare >= 0.90; io/loop >= 0.80 for 256M; conns <= threads\n");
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
