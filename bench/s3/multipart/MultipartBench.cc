// The transfer manager's throughput against s3rver on loopback: a 256 MiB
// file up (CreateMultipartUpload, UploadPart, CompleteMultipartUpload) and
// down (HeadObject, ranged GETs), in 8 MiB parts with 32 in flight, beside
// a plain libcurl loop of 32 threads that sends the same part requests
// unsigned (s3rver takes anonymous requests): UploadPart after one
// CreateMultipartUpload, then the completion, and ranged GETs.
//
// For each run it prints MB/s, CPU seconds per GiB moved (all threads of
// the process) and the process's peak resident memory during the run, then
// the manager's figures as ratios of the loop's. Over plain HTTP the
// manager's client hashes each part into its signature, the loop does not.
//
// s3rver@3.7.1 is installed with npm into the build tree on the first run
// (LORM_S3RVER_DIR names another folder); without it the benchmark says so
// and exits 0.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "s3/client/Api.h"
#include "s3/client/ClientFixtures.h"
#include "s3/client/Hashing.h"
#include "s3/client/transfer/TransferManager.h"
#include "support/PlainCurl.h"
#include "support/ProcessFigures.h"
#include "support/S3rver.h"

namespace {

constexpr char kBucket[] = "bench";
constexpr uint64_t kSize = 256ull << 20;
constexpr uint64_t kPartSize = 8ull << 20;
constexpr size_t kInFlight = 32;
constexpr uint64_t kMaxHeap = kInFlight * kPartSize;

struct Bench {
  std::string endpoint;
  std::string source;
  std::string target;
  std::shared_ptr<aws::TransferManager> manager;
};
Bench bench;

// Counters every run reports: CPU seconds per GiB and peak resident MiB.
class RunMeter {
 public:
  RunMeter() : reset_(ResetPeakResident()), cpu_(ProcessCpuSeconds()) {}
  void Report(benchmark::State& state) const {
    double gib = static_cast<double>(state.iterations()) * static_cast<double>(kSize) / (1ull << 30);
    state.counters["cpu_s_per_GiB"] = (ProcessCpuSeconds() - cpu_) / gib;
    state.counters["peak_MiB"] = PeakResidentBytes() / (1 << 20);
    state.counters["peak_reset"] = reset_ ? 1 : 0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
  }

 private:
  const bool reset_;
  const double cpu_;
};

std::shared_ptr<aws::TransferManager> MakeManager() {
  aws::ClientConfiguration client;
  client.scheme = aws::Scheme::kHttp;
  client.endpoint_override = bench.endpoint;
  client.max_connections = 2 * kInFlight;
  client.request_timeout_ms = 60000;
  aws::TransferManagerConfiguration config;
  config.s3_client = std::make_shared<aws::S3Client>(aws::Credentials{S3rver::kAccessKey, S3rver::kSecretKey, ""},
                                                     client, aws::PayloadSigning::kNever, false);
  config.transfer_executor = std::make_shared<aws::PooledThreadExecutor>(kInFlight, "bench");
  config.buffer_size = kPartSize;
  config.transfer_buffer_max_heap_size = kMaxHeap;
  return aws::TransferManager::Create(config);
}

// ---- the transfer manager ----

void ManagerUpload(benchmark::State& state) {
  RunMeter meter;
  for (auto _ : state) {
    auto handle = bench.manager->UploadFile(bench.source, kBucket, "large/manager", "", {});
    handle->WaitUntilFinished();
    if (handle->GetStatus() != aws::TransferStatus::kCompleted) {
      state.SkipWithError(handle->GetLastError().GetMessage().c_str());
      break;
    }
  }
  meter.Report(state);
}

void ManagerDownload(benchmark::State& state) {
  RunMeter meter;
  for (auto _ : state) {
    auto handle = bench.manager->DownloadFile(kBucket, "large/source", 0, 0, []() {
      int fd = open(bench.target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      return aws::Outcome<std::shared_ptr<aws::DownloadStream>>(aws::DownloadStream::ToFile(fd, 0));
    });
    handle->WaitUntilFinished();
    if (handle->GetStatus() != aws::TransferStatus::kCompleted || handle->GetBytesTransferred() != kSize) {
      state.SkipWithError(handle->GetLastError().GetMessage().c_str());
      break;
    }
  }
  meter.Report(state);
}

// ---- the plain libcurl loop ----

std::string Url(const std::string& key) { return "http://" + bench.endpoint + "/" + kBucket + "/" + key; }

void LoopUpload(benchmark::State& state) {
  RunMeter meter;
  for (auto _ : state) {
    if (!PlainMultipartUpload(Url("large/loop"), bench.source, kSize, kPartSize, kInFlight)) {
      state.SkipWithError("a loop request failed");
      break;
    }
  }
  meter.Report(state);
}

void LoopDownload(benchmark::State& state) {
  RunMeter meter;
  for (auto _ : state) {
    if (!PlainRangedDownload(Url("large/source"), bench.target, kSize, kPartSize, kInFlight)) {
      state.SkipWithError("a loop request failed");
      break;
    }
  }
  meter.Report(state);
}

// Keeps each run's figures for the closing comparison.
class FigureKeeper : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double mb_per_s = 0;
    double cpu_per_gib = 0;
    double peak_mib = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto counter = [&](const char* name) {
        auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : double(found->second);
      };
      figures_[run.run_name.function_name] = {counter("bytes_per_second") / 1e6, counter("cpu_s_per_GiB"),
                                        counter("peak_MiB")};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // `sha256_cpu_per_gib`: what one SHA-256 pass over a GiB costs here, the
  // part of an upload's CPU that signing the payload over HTTP adds.
  void PrintComparison(double sha256_cpu_per_gib) const {
    std::printf("\n%-10s %12s %12s %12s %12s %12s %12s\n", "", "manager MB/s", "loop MB/s", "manager CPU",
                "loop CPU", "manager peak", "loop peak");
    for (const char* way : {"Upload", "Download"}) {
      auto manager = figures_.find(std::string("Manager/") + way);
      auto loop = figures_.find(std::string("Loop/") + way);
      if (manager == figures_.end() || loop == figures_.end()) continue;
      const Figures& m = manager->second;
      const Figures& l = loop->second;
      std::printf("%-10s %12.1f %12.1f %10.3f s %10.3f s %8.0f MiB %8.0f MiB\n", way, m.mb_per_s, l.mb_per_s,
                  m.cpu_per_gib, l.cpu_per_gib, m.peak_mib, l.peak_mib);
      const double cpu_aim = 1.25 * l.cpu_per_gib + (std::string(way) == "Upload" ? sha256_cpu_per_gib : 0);
      std::printf("%-10s MB/s ratio %.2fx (aim >= 0.90), CPU ratio %.2fx (%.3f s, aim <= %.3f s), peak %.0f MiB "
                  "(aim <= %llu MiB)\n",
                  way, l.mb_per_s > 0 ? m.mb_per_s / l.mb_per_s : 0, l.cpu_per_gib > 0 ? m.cpu_per_gib / l.cpu_per_gib : 0,
                  m.cpu_per_gib, cpu_aim, m.peak_mib, static_cast<unsigned long long>((kMaxHeap >> 20) + 32));
    }
  }

 private:
  std::map<std::string, Figures> figures_;
};

// CPU seconds of one SHA-256 pass over a GiB, measured on 256 MiB.
double Sha256CpuPerGiB() {
  std::string data = aws::testing_support::Pattern(0, 64 << 20);
  double start = ProcessCpuSeconds();
  for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(aws::Sha256Hex(data));
  return (ProcessCpuSeconds() - start) * 4;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<S3rver> s3rver = S3rver::ForBenchmark("S3 multipart benchmark", LORM_S3RVER_DIR, kBucket);
  if (!s3rver) return 0;
  bench.endpoint = s3rver->Endpoint();
  bench.source = s3rver->Root() + "/large";
  bench.target = s3rver->Root() + "/target";

  aws::SDKOptions options;
  aws::InitAPI(options);
  int status = 0;
  bench.manager = MakeManager();
  if (!aws::testing_support::WritePatternFile(bench.source, kSize)) {
    std::printf("S3 multipart benchmark failed: cannot write %s\n", bench.source.c_str());
    status = 1;
  } else {
    auto seed = bench.manager->UploadFile(bench.source, kBucket, "large/source", "", {});
    seed->WaitUntilFinished();
    if (seed->GetStatus() != aws::TransferStatus::kCompleted) {
      std::printf("S3 multipart benchmark failed: s3rver refused the setup upload: %s\n",
                  seed->GetLastError().GetMessage().c_str());
      status = 1;
    }
  }
  if (status == 0) {
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> runs[] = {{"Loop/Upload", LoopUpload},
                                                     {"Manager/Upload", ManagerUpload},
                                                     {"Loop/Download", LoopDownload},
                                                     {"Manager/Download", ManagerDownload}};
    for (const auto& [name, function] : runs)
      benchmark::RegisterBenchmark(name, function)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    FigureKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    keeper.PrintComparison(Sha256CpuPerGiB());
  }
  bench.manager.reset();
  aws::ShutdownAPI(options);
  benchmark::Shutdown();
  return status;
}
