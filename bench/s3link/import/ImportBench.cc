// A bucket-link import against the stand-in cluster (its storage servers
// fetch the chunk bytes from s3rver), each figure beside a plain libcurl
// loop doing the same S3 work on the same number of threads:
//   - Meta+Data: the objects' bytes through the import (MB/s) beside GETs
//     of the same objects;
//   - metadata only: stubs made per second beside the same list pages and
//     HeadObject requests.
// The import signs every request (SigV4), and s3rver checks each signature;
// so the loop beside it signs too (libcurl's own signer, s3rver's key
// pair), and, as the import lists the bucket twice (its counter's pass
// beside its lister's), the metadata loop lists it twice as well, the
// count pass on a thread of its own. The figures of the older unsigned
// loop (one listing pass) are printed below them.
// Below them: how many GETs ran at once over the Meta+Data figure's data
// phase, at the stand-in's storage servers and in the plain loop (the
// time-weighted mean and the most), which shows whether the import kept
// the store as busy as the loop does.
// Each import runs once (an import over a bucket is not repeatable without
// a fresh cluster), so the figures are of one run each.
//
// Options: --data-objects=N (default 128 objects of 8 MiB), --meta-objects=N
// (default 10000 of 4 KiB), --threads=N (default 4): smaller counts give a
// quick run.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ImportCluster.h"
#include "cluster-sim/SimInFlightGauge.h"
#include "s3/client/Api.h"
#include "s3link/ImportListing.h"
#include "support/PlainCurl.h"
#include "support/S3rver.h"

namespace {

using importtest::ImportCluster;
using importtest::kMiB;

constexpr char kImportBenchBucket[] = "import-bench";
constexpr uint8_t kImportBenchMeta = s3link::importing::kLoadMeta;
constexpr uint8_t kImportBenchMetaData = s3link::importing::kLoadMetaData;
constexpr uint64_t kImportBenchChunk = 8 * kMiB;
constexpr uint64_t kImportBenchSmall = 4096;
// Keys per plain listing page.
constexpr size_t kImportBenchPage = 1000;

struct ImportBenchOptions {
  size_t data_objects = 128;
  size_t meta_objects = 10000;
  size_t threads = 4;
};

bool ImportBenchParse(int argc, char** argv, ImportBenchOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [arg](const char* name, size_t* out) {
      const size_t len = std::strlen(name);
      if (std::strncmp(arg, name, len) != 0 || arg[len] != '=') return false;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(arg + len + 1, &end, 10);
      if (!end || *end || n == 0) return false;
      *out = static_cast<size_t>(n);
      return true;
    };
    if (!value("--data-objects", &options->data_objects) && !value("--meta-objects", &options->meta_objects) &&
        !value("--threads", &options->threads)) {
      std::fprintf(stderr, "unknown option %s\n", arg);
      return false;
    }
  }
  return true;
}

// s3rver now and then drops a kept connection under load: a request is
// tried a few times, as the import's own S3 client retries.
bool ImportBenchRequest(CURL* curl, const std::string& method, const std::string& url, PlainExchange& exchange) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    exchange.answer.clear();
    exchange.received = 0;
    if (PlainRequest(curl, method, url, exchange)) return true;
  }
  return false;
}

// The loop's requests signed with s3rver's key pair, or unsigned (null).
const PlainSigning* ImportBenchSigning(bool sign) {
  static const PlainSigning signing{std::string(S3rver::kAccessKey) + ":" + S3rver::kSecretKey};
  return sign ? &signing : nullptr;
}

double ImportBenchSeconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string ImportBenchKey(const char* prefix, size_t i) {
  char key[64];
  std::snprintf(key, sizeof key, "%s/%06zu", prefix, i);
  return key;
}

// Puts `count` objects of `body` under `prefix` with unsigned requests.
bool ImportBenchPut(const std::string& base, const char* prefix, size_t count, const std::string& body,
                    size_t threads) {
  return ForEachPart(count, threads, [&](CURL* curl, size_t i) {
    PlainExchange put;
    put.memory = &body;
    put.length = body.size();
    return PlainRequest(curl, "PUT", base + "/" + ImportBenchKey(prefix, i), put);
  });
}

// The keys under `prefix`, page by page as the import's lister asks for
// them: version 1 listings, each page starting after the last key of the
// one before. (s3rver cannot answer a truncated version 2 listing: it
// makes its continuation token with a cipher the OpenSSL of current Node
// releases refuses, and answers InternalError.)
bool ImportBenchList(const std::string& base, const char* prefix, const PlainSigning* signing,
                     std::vector<std::string>* keys) {
  CURL* curl = curl_easy_init();
  std::string marker;
  bool ok = true;
  for (size_t page = 0; ok && page < 100000; ++page) {
    std::string url = base + "?max-keys=" + std::to_string(kImportBenchPage) + "&prefix=" + prefix + "%2F";
    if (!marker.empty()) {
      char* escaped = curl_easy_escape(curl, marker.c_str(), static_cast<int>(marker.size()));
      url += std::string("&marker=") + escaped;
      curl_free(escaped);
    }
    PlainExchange list;
    list.signing = signing;
    ok = ImportBenchRequest(curl, "GET", url, list);
    if (!ok) std::printf("listing page %zu failed: %.200s\n", page, list.answer.c_str());
    const size_t before = keys->size();
    for (size_t at = list.answer.find("<Key>"); ok && at != std::string::npos; at = list.answer.find("<Key>", at)) {
      at += 5;
      keys->push_back(list.answer.substr(at, list.answer.find("</Key>", at) - at));
    }
    if (list.answer.find("<IsTruncated>true</IsTruncated>") == std::string::npos) break;
    // A truncated page without keys would ask for itself again.
    if (keys->size() == before) {
      std::printf("listing page %zu is truncated but empty\n", page);
      ok = false;
      break;
    }
    marker = keys->back();
  }
  curl_easy_cleanup(curl);
  return ok;
}

// The plain loop of the Meta+Data figure: GETs of the objects on `threads`
// threads (signed, of the chunk's range, as the storage servers ask for
// it); their MB/s in `mbs`, how many GETs ran at once in `gets`.
bool ImportBenchDataLoop(const std::string& base, size_t objects, size_t threads, bool sign, double* mbs,
                         sim::SimInFlightGauge* gets) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = ForEachPart(objects, threads, [&](CURL* curl, size_t i) {
    thread_local std::string buffer(kImportBenchChunk, '\0');
    PlainExchange get;
    get.signing = ImportBenchSigning(sign);
    get.buffer = buffer.data();
    get.capacity = buffer.size();
    const std::string range = sign ? "bytes=0-" + std::to_string(kImportBenchChunk - 1) : "";
    sim::SimInFlightGauge::Scope in_flight(*gets);
    return PlainRequest(curl, "GET", base + "/" + ImportBenchKey("data", i), get, range) &&
           get.received == kImportBenchChunk;
  });
  if (!ok) std::printf("plain GET loop failed (%s)\n", sign ? "signed" : "unsigned");
  const double bytes = static_cast<double>(objects) * static_cast<double>(kImportBenchChunk);
  *mbs = ok ? bytes / ImportBenchSeconds(start) / 1e6 : 0;
  return ok;
}

// The plain loop of the metadata figure: the listing, then a HeadObject of
// every key on `threads` threads; signed, a second listing pass runs beside
// them, as the import's counter lists beside its lister. Objects per second
// in `rate`.
bool ImportBenchMetaLoop(const std::string& base, size_t objects, size_t threads, bool sign, double* rate) {
  const PlainSigning* signing = ImportBenchSigning(sign);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> counted;
  bool count_ok = true;
  std::thread count_pass;
  if (sign) count_pass = std::thread([&] { count_ok = ImportBenchList(base, "meta", signing, &counted); });
  std::vector<std::string> keys;
  bool ok = ImportBenchList(base, "meta", signing, &keys) && keys.size() == objects;
  if (!ok) std::printf("plain listing failed: %zu of %zu keys\n", keys.size(), objects);
  ok = ok && ForEachPart(keys.size(), threads, [&](CURL* curl, size_t i) {
         PlainExchange head;
         head.signing = signing;
         if (ImportBenchRequest(curl, "HEAD", base + "/" + keys[i], head)) return true;
         std::printf("plain HeadObject of %s failed\n", keys[i].c_str());
         return false;
       });
  if (count_pass.joinable()) count_pass.join();
  if (sign && (!count_ok || counted.size() != objects)) {
    std::printf("plain count pass failed: %zu of %zu keys\n", counted.size(), objects);
    ok = false;
  }
  *rate = ok ? static_cast<double>(keys.size()) / ImportBenchSeconds(start) : 0;
  return ok;
}

// One import of the bucket into a fresh stand-in cluster; its seconds, or
// a negative value when it did not end Imported with every object done.
// How many chunk fetches ran at once at the storage servers in `fetches`.
double ImportBenchRun(const S3rver& s3rver, uint8_t load_type, size_t objects, size_t threads,
                      sim::SimInFlightGauge::Figures* fetches = nullptr) {
  ImportCluster cluster({1, 2, 3, 4}, static_cast<uint32_t>(kImportBenchChunk));
  cluster.Bucket(s3rver.Endpoint(), kImportBenchBucket, S3rver::kAccessKey, S3rver::kSecretKey);
  // Each run imports the objects put for it, under a prefix of their own.
  s3link::BucketLink link = cluster.Link(s3link::importing::kScopePrefix, load_type);
  link.import_cfg.threads = static_cast<uint32_t>(threads);
  link.import_cfg.prefix = load_type == kImportBenchMeta ? "meta/" : "data/";
  cluster.Apply(link);
  const auto start = std::chrono::steady_clock::now();
  const LormErr err = cluster.ops->ImportLink(link, false);
  const double seconds = ImportBenchSeconds(start);
  if (fetches) *fetches = cluster.chunks.FetchFigures();
  std::vector<s3link::LinkHistory> runs = cluster.ns.state.links().Runs(importtest::kLinkId, true);
  const uint64_t done = runs.empty() ? 0 : runs.back().meta_success;
  if (err != LormErr_OK || done != objects) {
    std::printf("import failed: %s, %llu of %zu objects made\n", LormErrToStr(err).c_str(), static_cast<unsigned long long>(done),
                objects);
    return -1;
  }
  return seconds;
}

// A line as each phase starts, so a profile can be taken of one phase.
void ImportBenchPhase(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

void ImportBenchRow(const char* what, const char* unit, double ours, double loop) {
  std::printf("%-34s %12.1f %12.1f %7.2fx  (%s)\n", what, ours, loop, loop > 0 ? ours / loop : 0.0, unit);
}

}  // namespace

int main(int argc, char** argv) {
  ImportBenchOptions options;
  if (!ImportBenchParse(argc, argv, &options)) return 2;
  std::unique_ptr<S3rver> s3rver = S3rver::ForBenchmark("Bucket-link import benchmark", LORM_S3RVER_DIR,
                                                        kImportBenchBucket);
  if (!s3rver) return 0;
  aws::SDKOptions sdk;
  aws::InitAPI(sdk);
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string base = "http://" + s3rver->Endpoint() + "/" + kImportBenchBucket;
  const size_t n = options.threads;
  int status = 0;

  std::string large(kImportBenchChunk, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 2654435761u >> 11);
  const std::string small(kImportBenchSmall, 's');
  std::printf("Putting %zu x 8 MiB and %zu x 4 KiB objects into s3rver at %s\n", options.data_objects,
              options.meta_objects, s3rver->Endpoint().c_str());
  std::fflush(stdout);
  if (!ImportBenchPut(base, "data", options.data_objects, large, n) ||
      !ImportBenchPut(base, "meta", options.meta_objects, small, n)) {
    std::printf("Bucket-link import benchmark failed: s3rver refused the objects\n");
    status = 1;
  }

  sim::SimInFlightGauge::Figures fetches_ours, fetches_loop;
  double data_ours = 0, data_loop = 0, meta_ours = 0, meta_loop = 0, data_unsigned = 0, meta_unsigned = 0;
  if (status == 0) {
    const double bytes = static_cast<double>(options.data_objects) * static_cast<double>(kImportBenchChunk);
    ImportBenchPhase("Meta+Data import");
    const double seconds = ImportBenchRun(*s3rver, kImportBenchMetaData, options.data_objects, n, &fetches_ours);
    if (seconds > 0) data_ours = bytes / seconds / 1e6;
    std::printf("import %.2f s\n", seconds);
    ImportBenchPhase("plain GET loops");
    sim::SimInFlightGauge signed_gets, unsigned_gets;
    const bool ok = ImportBenchDataLoop(base, options.data_objects, n, true, &data_loop, &signed_gets) &&
                    ImportBenchDataLoop(base, options.data_objects, n, false, &data_unsigned, &unsigned_gets);
    fetches_loop = signed_gets.Get();
    if (seconds <= 0 || !ok) status = 1;
  }
  if (status == 0) {
    ImportBenchPhase("metadata-only import");
    const double seconds = ImportBenchRun(*s3rver, kImportBenchMeta, options.meta_objects, n);
    if (seconds > 0) meta_ours = static_cast<double>(options.meta_objects) / seconds;
    ImportBenchPhase("plain listing and HeadObject loops");
    const bool ok = ImportBenchMetaLoop(base, options.meta_objects, n, true, &meta_loop) &&
                    ImportBenchMetaLoop(base, options.meta_objects, n, false, &meta_unsigned);
    if (seconds <= 0 || !ok) status = 1;
  }

  std::printf("\n%-34s %12s %12s %8s\n", "figure", "import", "plain loop", "ratio");
  ImportBenchRow(("Meta+Data " + std::to_string(options.data_objects) + " x 8 MiB").c_str(), "MB/s", data_ours,
                 data_loop);
  ImportBenchRow(("Meta only " + std::to_string(options.meta_objects) + " x 4 KiB").c_str(), "objects/s", meta_ours,
                 meta_loop);
  std::printf("beside the older loop (unsigned requests, one listing pass):\n");
  ImportBenchRow("Meta+Data, unsigned loop", "MB/s", data_ours, data_unsigned);
  ImportBenchRow("Meta only, unsigned loop", "objects/s", meta_ours, meta_unsigned);
  std::printf("GETs in flight (mean / most, over the span from the first GET to the end of the last):\n"
              "  import     %.2f / %u, %llu GETs in %.2f s\n  plain loop %.2f / %u, %llu GETs in %.2f s\n",
              fetches_ours.mean, fetches_ours.max, static_cast<unsigned long long>(fetches_ours.operations),
              fetches_ours.span, fetches_loop.mean, fetches_loop.max,
              static_cast<unsigned long long>(fetches_loop.operations), fetches_loop.span);
  std::printf("threads %zu; chunk 8 MiB over 4 targets\n", n);
  curl_global_cleanup();
  aws::ShutdownAPI(sdk);
  return status;
}
