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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "s3/client/Api.h"
#include "s3/client/S3Client.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr char kBucket[] = "bench";
constexpr char kS3rverPackage[] = "s3rver@3.7.1";
// s3rver's own key pair.
constexpr char kAccessKey[] = "S3RVER";
constexpr char kSecretKey[] = "S3RVER";
constexpr size_t kSmall = 4 << 10;
constexpr uint64_t kLarge = 256ull << 20;
constexpr int kMaxThreads = 8;
constexpr auto kInstallLimit = std::chrono::minutes(5);
constexpr auto kStartLimit = std::chrono::seconds(30);

struct Store {
  std::string root;
  std::string endpoint;
  std::string large_file;
  std::string target_file;
  std::string small_body;
  std::unique_ptr<aws::S3Client> client;
};
Store store;

std::string SmallKey(int thread) { return "small/t" + std::to_string(thread); }

std::string Url(const std::string& key) { return "http://" + store.endpoint + "/" + kBucket + "/" + key; }

// The s3rver program under `dir`, installed there when missing; "" with
// `why` when it cannot be had.
std::string FindOrInstallS3rver(const std::string& dir, std::string& why) {
  const std::string program = dir + "/node_modules/.bin/s3rver";
  if (access(program.c_str(), X_OK) == 0) return program;
  std::filesystem::create_directories(dir);
  std::printf("Installing %s into %s\n", kS3rverPackage, dir.c_str());
  std::fflush(stdout);
  pid_t npm = SpawnInGroup({"npm", "install", "--prefix", dir, "--no-audit", "--no-fund", "--loglevel=error",
                            kS3rverPackage},
                           {}, dir + "/npm.out", dir + "/npm.err");
  int code = npm < 0 ? -1 : WaitExit(npm, kInstallLimit);
  if (npm > 0 && code < 0) KillGroup(npm);
  if (code == 0 && access(program.c_str(), X_OK) == 0) return program;
  why = code == kExecFailed ? "npm could not be run"
                            : "npm install " + std::string(kS3rverPackage) + " failed (code " + std::to_string(code) +
                                  "): " + ReadWholeFile(dir + "/npm.err");
  return "";
}

// Starts s3rver on a free loopback port; its pid, or -1 with `why`.
pid_t StartS3rver(const std::string& program, std::string& why) {
  const std::string data = store.root + "/data";
  std::filesystem::create_directories(data);
  const std::string out = store.root + "/s3rver.out";
  pid_t pid = SpawnInGroup({program, "-d", data, "-a", "127.0.0.1", "-p", "0", "--configure-bucket", kBucket}, {},
                           out, store.root + "/s3rver.err");
  if (pid < 0) {
    why = "s3rver could not be started";
    return -1;
  }
  const std::string marker = "S3rver listening on 127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadWholeFile(out);
    size_t at = text.find(marker);
    if (at != std::string::npos && std::atoi(text.c_str() + at + marker.size()) > 0) {
      store.endpoint = "127.0.0.1:" + std::to_string(std::atoi(text.c_str() + at + marker.size()));
      return pid;
    }
    if (WaitExit(pid, std::chrono::milliseconds(50)) >= 0) {
      why = "s3rver ended: " + ReadWholeFile(store.root + "/s3rver.err");
      return -1;
    }
  }
  KillGroup(pid);
  why = "s3rver did not report its port in time";
  return -1;
}

std::unique_ptr<aws::S3Client> MakeClient() {
  aws::ClientConfiguration config;
  config.scheme = aws::Scheme::kHttp;
  config.endpoint_override = store.endpoint;
  config.max_connections = 2 * kMaxThreads;
  config.request_timeout_ms = 60000;
  return std::make_unique<aws::S3Client>(aws::Credentials{kAccessKey, kSecretKey, ""}, config,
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

struct Upload {
  int fd = -1;
  const std::string* memory = nullptr;
  uint64_t size = 0;
  uint64_t at = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t want = static_cast<size_t>(std::min<uint64_t>(size * count, upload->size - upload->at));
  if (upload->memory) {
    std::copy_n(upload->memory->data() + upload->at, want, buffer);
  } else {
    ssize_t got = pread(upload->fd, buffer, want, static_cast<off_t>(upload->at));
    if (got < 0) return CURL_READFUNC_ABORT;
    want = static_cast<size_t>(got);
  }
  upload->at += want;
  return want;
}

struct Download {
  int fd = -1;
  uint64_t at = 0;
  char* buffer = nullptr;
  size_t capacity = 0;
};

size_t WriteDownload(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  size_t bytes = size * count;
  if (download->fd >= 0) {
    if (pwrite(download->fd, data, bytes, static_cast<off_t>(download->at)) != static_cast<ssize_t>(bytes)) return 0;
  } else {
    if (download->at + bytes > download->capacity) return 0;
    std::copy_n(data, bytes, download->buffer + download->at);
  }
  download->at += bytes;
  return bytes;
}

// One request on a kept handle; true on a 2xx answer.
bool CurlRequest(CURL* curl, Op op, const std::string& url, Upload* upload, Download* download) {
  curl_easy_reset(curl);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (op == Op::kPut) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, upload);
  } else if (op == Op::kHead) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  static Download discard;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteDownload);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, download ? download : &discard);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  return code == CURLE_OK && status >= 200 && status < 300;
}

void CurlSmall(benchmark::State& state, Op op) {
  const std::string url = Url(SmallKey(state.thread_index()));
  CURL* curl = curl_easy_init();
  char buffer[kSmall];
  for (auto _ : state) {
    Upload upload{-1, &store.small_body, store.small_body.size(), 0};
    Download download{-1, 0, buffer, sizeof buffer};
    if (!CurlRequest(curl, op, url, &upload, &download)) {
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
    Upload upload{fd, nullptr, kLarge, 0};
    if (!CurlRequest(curl, Op::kPut, Url("large/loop"), &upload, nullptr)) {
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
    Download download{fd, 0, nullptr, 0};
    if (!CurlRequest(curl, Op::kGet, Url("large/source"), nullptr, &download) || download.at != kLarge) {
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
  const char* dir = std::getenv("LORM_S3RVER_DIR");
  const std::string install_dir = dir ? dir : LORM_S3RVER_DIR;
  std::string why;
  std::string program = FindOrInstallS3rver(install_dir, why);
  if (program.empty()) {
    std::printf("S3 transfer benchmark skipped: s3rver is missing (%s)\n", why.c_str());
    return 0;
  }
  store.root = install_dir + "/run-" + std::to_string(getpid());
  pid_t s3rver = StartS3rver(program, why);
  if (s3rver < 0) {
    std::printf("S3 transfer benchmark skipped: %s\n", why.c_str());
    std::filesystem::remove_all(store.root);
    return 0;
  }

  aws::SDKOptions options;
  aws::InitAPI(options);
  store.client = MakeClient();
  int status = 0;
  store.small_body = std::string(kSmall, 's');
  store.large_file = store.root + "/large";
  store.target_file = store.root + "/target";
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
  KillGroup(s3rver);
  std::filesystem::remove_all(store.root);
  benchmark::Shutdown();
  return status;
}
