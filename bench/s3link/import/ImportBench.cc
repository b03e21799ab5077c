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
// the store as busy as the loop does; then each side's GET times (to the
// first byte, the transfer after it, median / p90), and where the import's
// time went around its GETs: before the first and after the last, the
// storage servers' wait before each GET, the GETs that ran while the
// creators still sent their HeadObject requests beside the later ones, and
// the same split for the signed loop run once more with HeadObject requests
// of every object beside it (what the store's other work costs a GET,
// without the import).
// The storage servers keep each chunk in memory of their own; the memory
// of the Meta+Data import's chunks is made before it starts (the plain loop
// makes none), so that the stand-in's fresh pages stand before no GET.
// Each import runs once (an import over a bucket is not repeatable without
// a fresh cluster), so the figures are of one run each.
//
// Options: --data-objects=N (default 128 objects of 8 MiB), --meta-objects=N
// (default 10000 of 4 KiB), --threads=N (default 4): smaller counts give a
// quick run. --log=PATH writes the agent's log, every step, to PATH.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ImportCluster.h"
#include "cluster-sim/SimInFlightGauge.h"
#include "common/toolkit/Logger.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "net/msg/OpCodes.h"
#include "s3/client/Api.h"
#include "s3/client/S3Client.h"
#include "s3link/ImportListing.h"
#include "support/LatencyFigures.h"
#include "support/PlainCurl.h"
#include "support/S3rver.h"

namespace import_bench {
namespace {

using importtest::ImportCluster;
using importtest::kMiB;

constexpr char kBucket[] = "import-bench";
constexpr uint8_t kMeta = s3link::importing::kLoadMeta;
constexpr uint8_t kMetaData = s3link::importing::kLoadMetaData;
constexpr uint64_t kChunk = 8 * kMiB;
constexpr uint64_t kSmall = 4096;
// Keys per plain listing page.
constexpr size_t kPage = 1000;

using Clock = std::chrono::steady_clock;

// One GET of the Meta+Data figure, of either side, as the stand-in records
// its chunk fetches (the loop's GETs are asked as they start).
using Get = sim::SimFetchRecord;

// What one import run leaves for the figures.
struct RunFigures {
  Clock::time_point start{};
  Clock::time_point end{};
  sim::SimInFlightGauge::Figures fetches;
  std::vector<Get> gets;
  // Every request the stand-in received.
  std::vector<sim::SimRequestPtr> requests;
};

struct Options {
  size_t data_objects = 128;
  size_t meta_objects = 10000;
  size_t threads = 4;
  // The agent's log (level 4, every step of every file) to this file, to
  // see where a run's time went; none when empty.
  std::string log;
};

bool Parse(int argc, char** argv, Options* options) {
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
    if (std::strncmp(arg, "--log=", 6) == 0 && arg[6] != '\0') {
      options->log = arg + 6;
      continue;
    }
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
bool Request(CURL* curl, const std::string& method, const std::string& url, PlainExchange& exchange) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    exchange.answer.clear();
    exchange.received = 0;
    if (PlainRequest(curl, method, url, exchange)) return true;
  }
  return false;
}

// The loop's requests signed with s3rver's key pair, or unsigned (null).
const PlainSigning* Signing(bool sign) {
  static const PlainSigning signing{std::string(S3rver::kAccessKey) + ":" + S3rver::kSecretKey};
  return sign ? &signing : nullptr;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Key(const char* prefix, size_t i) {
  char key[64];
  std::snprintf(key, sizeof key, "%s/%06zu", prefix, i);
  return key;
}

// Puts `count` objects of `body` under `prefix` with unsigned requests.
bool Put(const std::string& base, const char* prefix, size_t count, const std::string& body, size_t threads) {
  return ForEachPart(count, threads, [&](CURL* curl, size_t i) {
    PlainExchange put;
    put.memory = &body;
    put.length = body.size();
    return PlainRequest(curl, "PUT", base + "/" + Key(prefix, i), put);
  });
}

// The keys under `prefix`, page by page as the import's lister asks for
// them: version 1 listings, each page starting after the last key of the
// one before. (s3rver cannot answer a truncated version 2 listing: it
// makes its continuation token with a cipher the OpenSSL of current Node
// releases refuses, and answers InternalError.)
bool List(const std::string& base, const char* prefix, const PlainSigning* signing, std::vector<std::string>* keys) {
  CURL* curl = curl_easy_init();
  std::string marker;
  bool ok = true;
  for (size_t page = 0; ok && page < 100000; ++page) {
    std::string url = base + "?max-keys=" + std::to_string(kPage) + "&prefix=" + prefix + "%2F";
    if (!marker.empty()) {
      char* escaped = curl_easy_escape(curl, marker.c_str(), static_cast<int>(marker.size()));
      url += std::string("&marker=") + escaped;
      curl_free(escaped);
    }
    PlainExchange list;
    list.signing = signing;
    ok = Request(curl, "GET", url, list);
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
bool DataLoop(const std::string& base, size_t objects, size_t threads, bool sign, double* mbs,
              sim::SimInFlightGauge* gets, std::vector<Get>* times = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  if (times) times->assign(objects, Get{});
  const bool ok = ForEachPart(objects, threads, [&](CURL* curl, size_t i) {
    thread_local std::string buffer(kChunk, '\0');
    PlainExchange get;
    get.signing = Signing(sign);
    get.buffer = buffer.data();
    get.capacity = buffer.size();
    const std::string range = sign ? "bytes=0-" + std::to_string(kChunk - 1) : "";
    const auto started = Clock::now();
    bool got = false;
    {
      sim::SimInFlightGauge::Scope in_flight(*gets);
      got = PlainRequest(curl, "GET", base + "/" + Key("data", i), get, range) && get.received == kChunk;
    }
    // Each part has a slot of its own.
    if (times) (*times)[i] = {started, started, Clock::now(), get.first_byte_us, get.total_us};
    return got;
  });
  if (!ok) std::printf("plain GET loop failed (%s)\n", sign ? "signed" : "unsigned");
  const double bytes = static_cast<double>(objects) * static_cast<double>(kChunk);
  *mbs = ok ? bytes / Seconds(start) / 1e6 : 0;
  return ok;
}

// The signed GET loop again with `threads` more threads sending a signed
// HeadObject of every object beside it, as the import's creators do while
// its first GETs run: how the GETs fare beside the HEADs and after them
// tells what the store's other work costs a GET. The loop's GETs in `gets`,
// the end of the last HEAD in `heads_end`.
bool DataLoopBesideHeads(const std::string& base, size_t objects, size_t threads, double* mbs, std::vector<Get>* gets,
                         Clock::time_point* heads_end) {
  bool heads_ok = true;
  std::thread heads([&] {
    heads_ok = ForEachPart(objects, threads, [&](CURL* curl, size_t i) {
      PlainExchange head;
      head.signing = Signing(true);
      return Request(curl, "HEAD", base + "/" + Key("data", i), head);
    });
    *heads_end = Clock::now();
  });
  sim::SimInFlightGauge in_flight;
  const bool ok = DataLoop(base, objects, threads, true, mbs, &in_flight, gets);
  heads.join();
  if (!heads_ok) std::printf("plain HEADs beside the GET loop failed\n");
  return ok && heads_ok;
}

// The plain loop of the metadata figure: the listing, then a HeadObject of
// every key on `threads` threads; signed, a second listing pass runs beside
// them, as the import's counter lists beside its lister. Objects per second
// in `rate`.
bool MetaLoop(const std::string& base, size_t objects, size_t threads, bool sign, double* rate) {
  const PlainSigning* signing = Signing(sign);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> counted;
  bool count_ok = true;
  std::thread count_pass;
  if (sign) count_pass = std::thread([&] { count_ok = List(base, "meta", signing, &counted); });
  std::vector<std::string> keys;
  bool ok = List(base, "meta", signing, &keys) && keys.size() == objects;
  if (!ok) std::printf("plain listing failed: %zu of %zu keys\n", keys.size(), objects);
  ok = ok && ForEachPart(keys.size(), threads, [&](CURL* curl, size_t i) {
         PlainExchange head;
         head.signing = signing;
         if (Request(curl, "HEAD", base + "/" + keys[i], head)) return true;
         std::printf("plain HeadObject of %s failed\n", keys[i].c_str());
         return false;
       });
  if (count_pass.joinable()) count_pass.join();
  if (sign && (!count_ok || counted.size() != objects)) {
    std::printf("plain count pass failed: %zu of %zu keys\n", counted.size(), objects);
    ok = false;
  }
  *rate = ok ? static_cast<double>(keys.size()) / Seconds(start) : 0;
  return ok;
}

// One import of the bucket into a fresh stand-in cluster; its seconds, or
// a negative value when it did not end Imported with every object done.
// How many chunk fetches ran at once at the storage servers in `fetches`.
double Run(const S3rver& s3rver, uint8_t load_type, size_t objects, size_t threads, RunFigures* figures = nullptr) {
  ImportCluster cluster({1, 2, 3, 4}, static_cast<uint32_t>(kChunk));
  cluster.Bucket(s3rver.Endpoint(), kBucket, S3rver::kAccessKey, S3rver::kSecretKey);
  // Each run imports the objects put for it, under a prefix of their own.
  s3link::BucketLink link = cluster.Link(s3link::importing::kScopePrefix, load_type);
  link.import_cfg.threads = static_cast<uint32_t>(threads);
  link.import_cfg.prefix = load_type == kMeta ? "meta/" : "data/";
  cluster.Apply(link);
  // The storage servers keep every chunk in memory of their own, which the
  // plain loop (one buffer per thread, used again) never makes. Made while
  // the GETs run, fresh memory comes slower than the GETs on a virtual
  // machine and stands before them: it is the stand-in's cost, not the
  // import's, so it is made before the import starts.
  if (load_type == kMetaData && !cluster.chunks.MakeRoom(objects, kChunk, std::chrono::seconds(120))) {
    std::printf("the storage servers' room for the chunks was not ready in time\n");
  }
  const auto start = std::chrono::steady_clock::now();
  const LormErr err = cluster.ops->ImportLink(link, false);
  const double seconds = Seconds(start);
  if (figures) {
    figures->start = start;
    figures->end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    figures->fetches = cluster.chunks.FetchFigures();
    figures->gets = cluster.chunks.FetchRecords();
    figures->requests = cluster.ns.cluster.Requests();
  }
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
void Phase(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

void Row(const char* what, const char* unit, double ours, double loop) {
  std::printf("%-34s %12.1f %12.1f %7.2fx  (%s)\n", what, ours, loop, loop > 0 ? ours / loop : 0.0, unit);
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Median and p90 of `values` (microseconds) in milliseconds.
std::string Spread(const std::vector<int64_t>& values) {
  char text[64];
  std::snprintf(text, sizeof text, "%6.1f / %6.1f", Percentile(values, 0.5) / 1000, Percentile(values, 0.9) / 1000);
  return text;
}

// The per-GET times of one side: to the first byte, from it to the end
// (the transfer), and whole, median / p90.
void GetTimes(const char* side, const std::vector<Get>& gets) {
  std::vector<int64_t> first_byte, transfer, whole;
  for (const Get& get : gets) {
    first_byte.push_back(get.first_byte_us);
    transfer.push_back(get.total_us - get.first_byte_us);
    whole.push_back(get.total_us);
  }
  std::printf("  %-17s first byte %s  transfer %s  whole %s  (%zu GETs)\n", side, Spread(first_byte).c_str(),
              Spread(transfer).c_str(), Spread(whole).c_str(), gets.size());
}

// Time-weighted mean count of the intervals [from, to) open at once over
// [span_from, span_to).
double MeanOpen(const std::vector<std::pair<Clock::time_point, Clock::time_point>>& spans, Clock::time_point span_from,
                Clock::time_point span_to) {
  double open = 0;
  for (const auto& [from, to] : spans) {
    const auto a = std::max(from, span_from);
    const auto b = std::min(to, span_to);
    if (b > a) open += Ms(b - a);
  }
  const double span = Ms(span_to - span_from);
  return span > 0 ? open / span : 0;
}

// Where the import's time went around its GETs: before the first and after
// the last, how long a chunk request waited at the storage server before
// its GET, how many chunk requests were there at once against how many
// GETs, how far the file creation ran ahead of the chunk requests, and what
// else the stand-in was asked while the GETs ran.
void ImportTimeline(const RunFigures& run, size_t threads) {
  if (run.gets.empty()) return;
  auto first = run.gets.front().started;
  auto last = run.gets.front().ended;
  std::vector<int64_t> waits;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> asked, fetching;
  for (const Get& get : run.gets) {
    first = std::min(first, get.started);
    last = std::max(last, get.ended);
    waits.push_back(std::chrono::duration_cast<std::chrono::microseconds>(get.started - get.asked).count());
    asked.emplace_back(get.asked, get.ended);
    fetching.emplace_back(get.started, get.ended);
  }
  std::printf("  import: %.0f ms before the first GET, GET span %.0f ms, %.0f ms after the last GET\n",
              Ms(first - run.start), Ms(last - first), Ms(run.end - last));
  const double at_store = MeanOpen(asked, first, last);
  std::printf(
      "  import: chunk requests at the storage servers %.2f at once (GETs %.2f); their wait there before "
      "the GET %s ms; agent-side time between chunk requests %.0f ms per file\n",
      at_store, MeanOpen(fetching, first, last), Spread(waits).c_str(),
      (static_cast<double>(threads) - at_store) * Ms(last - first) / static_cast<double>(run.gets.size()));
  // Files made against chunk requests sent, at each chunk request.
  std::vector<Clock::time_point> made, chunk_asks;
  std::map<std::string, size_t> during;
  for (const sim::SimRequestPtr& req : run.requests) {
    if (req->msg_type == MkFileWithPatternMsg::kType) made.push_back(req->received);
    if (req->msg_type == s3link::BucketLinkChunkOpMsg::kType) chunk_asks.push_back(req->received);
    if (req->received >= first && req->received <= last) ++during[OpCodes::ToStr(req->msg_type)];
  }
  std::sort(made.begin(), made.end());
  std::sort(chunk_asks.begin(), chunk_asks.end());
  std::vector<int64_t> ahead;
  for (size_t i = 0; i < chunk_asks.size(); ++i) {
    const auto made_before = std::upper_bound(made.begin(), made.end(), chunk_asks[i]) - made.begin();
    ahead.push_back(static_cast<int64_t>(made_before) - static_cast<int64_t>(i));
  }
  std::sort(ahead.begin(), ahead.end());
  if (!ahead.empty()) {
    std::printf(
        "  import: files made ahead of the chunk requests: least %lld, median %lld; last file made %.0f ms "
        "after the first GET\n",
        static_cast<long long>(ahead.front()), static_cast<long long>(ahead[ahead.size() / 2]),
        made.empty() ? 0.0 : Ms(made.back() - first));
  }
  if (!made.empty()) {
    // The GETs that ran while the creators still asked the store for heads
    // beside those after, to tell the store's other work from the GET's own.
    std::vector<Get> beside, after;
    for (const Get& get : run.gets) (get.started <= made.back() ? beside : after).push_back(get);
    GetTimes("  beside creation", beside);
    GetTimes("  after creation", after);
  }
  int64_t waited = 0;
  size_t long_waits = 0;
  for (int64_t wait : waits) {
    waited += wait;
    long_waits += wait > 2000;
  }
  std::printf("  import: waits before the GET at the storage servers: %zu over 2 ms, %.0f ms in all\n", long_waits,
              static_cast<double>(waited) / 1000);
  // All targets sit on one storage server, which serves every connection
  // on a thread of its own: a target asked more than others is no queue.
  std::map<uint16_t, size_t> by_target;
  for (const Get& get : run.gets) ++by_target[get.osd];
  std::printf("  import: chunks by target:");
  for (const auto& [osd, count] : by_target) std::printf(" %u: %zu", osd, count);
  std::printf("\n");
  // The order the import's first steps reached the stand-in in.
  std::map<std::string, Clock::time_point> firsts;
  for (const sim::SimRequestPtr& req : run.requests) {
    auto [it, fresh] = firsts.emplace(OpCodes::ToStr(req->msg_type), req->received);
    if (!fresh) it->second = std::min(it->second, req->received);
  }
  std::vector<std::pair<Clock::time_point, std::string>> order;
  for (const auto& [name, at] : firsts) order.emplace_back(at, name);
  std::sort(order.begin(), order.end());
  std::printf("  import: first request of each type, ms from the start:");
  for (const auto& [at, name] : order) std::printf(" %s %.0f", name.c_str(), Ms(at - run.start));
  std::printf("\n  import: stand-in requests during the GET span:");
  for (const auto& [name, count] : during) std::printf(" %s %zu", name.c_str(), count);
  std::printf("\n");
}

}  // namespace
}  // namespace import_bench

int main(int argc, char** argv) {
  import_bench::Options options;
  if (!import_bench::Parse(argc, argv, &options)) return 2;
  if (!options.log.empty()) Logger::Install(std::make_unique<Logger>(Log_DBG, options.log));
  std::unique_ptr<S3rver> s3rver =
      S3rver::ForBenchmark("Bucket-link import benchmark", LORM_S3RVER_DIR, import_bench::kBucket);
  if (!s3rver) return 0;
  aws::SDKOptions sdk;
  aws::InitAPI(sdk);
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string base = "http://" + s3rver->Endpoint() + "/" + import_bench::kBucket;
  const size_t n = options.threads;
  int status = 0;

  std::string large(import_bench::kChunk, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 2654435761u >> 11);
  const std::string small(import_bench::kSmall, 's');
  std::printf("Putting %zu x 8 MiB and %zu x 4 KiB objects into s3rver at %s\n", options.data_objects,
              options.meta_objects, s3rver->Endpoint().c_str());
  std::fflush(stdout);
  if (!import_bench::Put(base, "data", options.data_objects, large, n) ||
      !import_bench::Put(base, "meta", options.meta_objects, small, n)) {
    std::printf("Bucket-link import benchmark failed: s3rver refused the objects\n");
    status = 1;
  }

  import_bench::RunFigures data_run;
  std::vector<import_bench::Get> loop_gets, loop_beside_heads;
  import_bench::Clock::time_point heads_end{};
  double listing_ms = 0, two_listings_ms = 0, data_beside_heads = 0, client_made_ms = 0;
  double client_listing_ms[2] = {0, 0};
  sim::SimInFlightGauge::Figures fetches_loop;
  double data_ours = 0, data_loop = 0, meta_ours = 0, meta_loop = 0, data_unsigned = 0, meta_unsigned = 0;
  if (status == 0) {
    const double bytes = static_cast<double>(options.data_objects) * static_cast<double>(import_bench::kChunk);
    import_bench::Phase("Meta+Data import");
    const double seconds = import_bench::Run(*s3rver, import_bench::kMetaData, options.data_objects, n, &data_run);
    if (seconds > 0) data_ours = bytes / seconds / 1e6;
    std::printf("import %.2f s\n", seconds);
    import_bench::Phase("plain GET loops");
    sim::SimInFlightGauge signed_gets, unsigned_gets;
    const bool ok = import_bench::DataLoop(base, options.data_objects, n, true, &data_loop, &signed_gets, &loop_gets) &&
                    import_bench::DataLoop(base, options.data_objects, n, false, &data_unsigned, &unsigned_gets);
    fetches_loop = signed_gets.Get();
    if (seconds <= 0 || !ok) status = 1;
    import_bench::Phase("plain GET loop beside HEADs, plain listing");
    if (!import_bench::DataLoopBesideHeads(base, options.data_objects, n, &data_beside_heads, &loop_beside_heads,
                                           &heads_end)) {
      status = 1;
    }
    std::vector<std::string> keys, counted;
    const auto listed = import_bench::Clock::now();
    if (!import_bench::List(base, "data", import_bench::Signing(true), &keys)) status = 1;
    listing_ms = import_bench::Ms(import_bench::Clock::now() - listed);
    // Two at once, as the import's counter and lister list.
    keys.clear();
    const auto listed_twice = import_bench::Clock::now();
    bool count_ok = true;
    std::thread count_pass([&] { count_ok = import_bench::List(base, "data", import_bench::Signing(true), &counted); });
    if (!import_bench::List(base, "data", import_bench::Signing(true), &keys)) status = 1;
    count_pass.join();
    if (!count_ok) status = 1;
    two_listings_ms = import_bench::Ms(import_bench::Clock::now() - listed_twice);
    // The same page through the agent's S3 client: made, then asked twice
    // (the first asking opens its connection).
    aws::ClientConfiguration config;
    config.scheme = aws::Scheme::kHttp;
    config.endpoint_override = s3rver->Endpoint();
    const auto made = import_bench::Clock::now();
    aws::S3Client client({S3rver::kAccessKey, S3rver::kSecretKey, ""}, config, aws::PayloadSigning::kNever, false);
    for (double& ms : client_listing_ms) {
      const auto asked = import_bench::Clock::now();
      aws::ListObjectsRequest list;
      list.bucket = import_bench::kBucket;
      list.prefix = "data/";
      list.max_keys = s3link::importing::kListBatch;
      if (!client.ListObjects(list).IsSuccess()) status = 1;
      ms = import_bench::Ms(import_bench::Clock::now() - asked);
    }
    client_made_ms = import_bench::Ms(import_bench::Clock::now() - made);
  }
  if (status == 0) {
    import_bench::Phase("metadata-only import");
    const double seconds = import_bench::Run(*s3rver, import_bench::kMeta, options.meta_objects, n);
    if (seconds > 0) meta_ours = static_cast<double>(options.meta_objects) / seconds;
    import_bench::Phase("plain listing and HeadObject loops");
    const bool ok = import_bench::MetaLoop(base, options.meta_objects, n, true, &meta_loop) &&
                    import_bench::MetaLoop(base, options.meta_objects, n, false, &meta_unsigned);
    if (seconds <= 0 || !ok) status = 1;
  }

  std::printf("\n%-34s %12s %12s %8s\n", "figure", "import", "plain loop", "ratio");
  import_bench::Row(("Meta+Data " + std::to_string(options.data_objects) + " x 8 MiB").c_str(), "MB/s", data_ours,
                    data_loop);
  import_bench::Row(("Meta only " + std::to_string(options.meta_objects) + " x 4 KiB").c_str(), "objects/s", meta_ours,
                    meta_loop);
  std::printf("beside the older loop (unsigned requests, one listing pass):\n");
  import_bench::Row("Meta+Data, unsigned loop", "MB/s", data_ours, data_unsigned);
  import_bench::Row("Meta only, unsigned loop", "objects/s", meta_ours, meta_unsigned);
  std::printf("GETs in flight (mean / most, over the span from the first GET to the end of the last):\n"
              "  import     %.2f / %u, %llu GETs in %.2f s\n  plain loop %.2f / %u, %llu GETs in %.2f s\n",
              data_run.fetches.mean, data_run.fetches.max,
              static_cast<unsigned long long>(data_run.fetches.operations), data_run.fetches.span,
              fetches_loop.mean, fetches_loop.max, static_cast<unsigned long long>(fetches_loop.operations),
              fetches_loop.span);
  std::printf("GET times, ms (median / p90):\n");
  import_bench::GetTimes("import", data_run.gets);
  import_bench::GetTimes("plain loop", loop_gets);
  import_bench::ImportTimeline(data_run, n);
  {
    std::vector<import_bench::Get> beside, after;
    for (const import_bench::Get& get : loop_beside_heads) (get.started <= heads_end ? beside : after).push_back(get);
    std::printf("the signed plain loop again, with %zu threads sending a signed HeadObject of every object beside "
                "it: %.1f MB/s (the import %.2fx of it)\n",
                n, data_beside_heads, data_beside_heads > 0 ? data_ours / data_beside_heads : 0.0);
    import_bench::GetTimes("  beside HEADs", beside);
    import_bench::GetTimes("  after HEADs", after);
    std::printf("a signed plain listing of the data objects: %.0f ms; two at once: %.0f ms; through the agent's "
                "S3 client %.0f ms, again %.0f ms (%.0f ms with making the client)\n",
                listing_ms, two_listings_ms, client_listing_ms[0], client_listing_ms[1], client_made_ms);
  }
  std::printf("threads %zu; chunk 8 MiB over 4 targets\n", n);
  curl_global_cleanup();
  aws::ShutdownAPI(sdk);
  return status;
}
