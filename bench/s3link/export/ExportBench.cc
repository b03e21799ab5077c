// A bucket-link export against the stand-in cluster (its storage servers
// hold the files' chunk bytes and upload them to s3rver as the parts of
// the multipart uploads the export starts and completes), beside plain
// libcurl loops on the same number of threads, in two shapes:
//   - large: 128 files of 8 MiB against a loop that uploads the same objects
//     as multipart uploads of the same part size, in MB/s of object bytes
//     (and, below it, the older unsigned loop);
//   - small: 10 000 files of 4 KiB, where the cost per file shows, in files
//     per second against two loops: one signed PUT per file, and the S3
//     requests the export itself sends per file (the HEAD of its change
//     check, then a multipart upload of one part: create, part, complete).
//     The second is the export's like-for-like ceiling on this store: the
//     export cannot send fewer requests per file, since a file's parts come
//     from the storage servers that hold its chunks. The small shape's keys
//     are written once before the timed runs, so that every side overwrites
//     objects that exist, as the export's change check finds them.
// The export runs once per shape (each run needs a fresh cluster).
// The storage servers' client signs every request and, over plain HTTP,
// hashes every body into the signature, and s3rver checks each signature;
// so the loops sign too (libcurl's own signer, s3rver's key pair) and send
// each body's SHA-256 the same way.
//
// Options: --objects=N (large files, default 128), --small-files=N (default
// 10000), --threads=N (default 4), --shape=large|small (default both):
// smaller counts give a quick run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/sha.h>

#include "ImportCluster.h"
#include "s3/client/Api.h"
#include "s3link/ExportControl.h"
#include "support/PlainCurl.h"
#include "support/S3rver.h"

namespace export_bench {
namespace {

using importtest::ImportCluster;
using importtest::kMiB;

constexpr char kBucket[] = "export-bench";
constexpr uint64_t kChunk = 8 * kMiB;
constexpr size_t kSmallSize = 4 << 10;

struct Options {
  size_t objects = 128;
  size_t small_files = 10000;
  size_t threads = 4;
  bool large = true;
  bool small = true;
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
    if (std::strcmp(arg, "--shape=large") == 0 || std::strcmp(arg, "--shape=small") == 0) {
      options->large = std::strcmp(arg, "--shape=large") == 0;
      options->small = !options->large;
      continue;
    }
    if (!value("--objects", &options->objects) && !value("--small-files", &options->small_files) &&
        !value("--threads", &options->threads)) {
      std::fprintf(stderr, "unknown option %s\n", arg);
      return false;
    }
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Name(const char* prefix, size_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%06zu", prefix, i);
  return name;
}

// The body's SHA-256 in lower-case hex.
std::string Sha256Hex(const std::string& body) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0xF];
  }
  return hex;
}

// The loop's requests signed with s3rver's key pair, or unsigned (null).
const PlainSigning* Signing(bool sign) {
  static const PlainSigning signing{std::string(S3rver::kAccessKey) + ":" + S3rver::kSecretKey};
  return sign ? &signing : nullptr;
}

// s3rver now and then drops a kept connection under load: a request is
// tried a few times, as the export's own S3 client retries. A signed PUT or
// POST carries its body's hash, taken once.
bool Request(CURL* curl, const std::string& method, const std::string& url, PlainExchange& exchange,
             const PlainSigning* signing, const std::string* body = nullptr) {
  exchange.signing = signing;
  if (signing && (method == "PUT" || method == "POST")) {
    exchange.content_sha256 = Sha256Hex(body ? *body : "");
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    exchange.answer.clear();
    exchange.received = 0;
    exchange.sent = 0;
    exchange.memory = body;
    exchange.length = body ? body->size() : 0;
    if (PlainRequest(curl, method, url, exchange)) return true;
  }
  return false;
}

// One object as one multipart upload of `body.size() / part` parts.
bool PlainUpload(CURL* curl, const std::string& url, const std::string& body, uint64_t part,
                 const PlainSigning* signing) {
  PlainExchange create;
  if (!Request(curl, "POST", url + "?uploads", create, signing)) return false;
  const std::string upload_id = Between(create.answer, "<UploadId>", "</UploadId>");
  if (upload_id.empty()) return false;
  const size_t parts = static_cast<size_t>((body.size() + part - 1) / part);
  std::string xml = "<CompleteMultipartUpload>";
  for (size_t i = 0; i < parts; ++i) {
    const std::string piece = body.substr(i * part, part);
    PlainExchange put;
    if (!Request(curl, "PUT", url + "?partNumber=" + std::to_string(i + 1) + "&uploadId=" + upload_id, put, signing,
                 &piece)) {
      return false;
    }
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + put.etag + "</ETag></Part>";
  }
  xml += "</CompleteMultipartUpload>";
  PlainExchange complete;
  return Request(curl, "POST", url + "?uploadId=" + upload_id, complete, signing, &xml) &&
         complete.answer.find("<Error>") == std::string::npos;
}

// The HEAD of the export's change check: an object that exists (200) and one
// that does not (404) both let the export go on.
bool Head(CURL* curl, const std::string& url, const PlainSigning* signing) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    PlainExchange head;
    head.signing = signing;
    PlainRequest(curl, "HEAD", url, head);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 || status == 404) return true;
  }
  return false;
}

// One export of `objects` files of `body` (their names Name("export",
// i), directly below the link's root, so their keys are those names) into
// the bucket from a fresh stand-in cluster; its seconds, or a negative value
// when it did not end Exported with every file done.
double Run(const S3rver& s3rver, const std::string& body, size_t objects, size_t threads) {
  ImportCluster cluster({1, 2, 3, 4}, static_cast<uint32_t>(kChunk));
  cluster.Bucket(s3rver.Endpoint(), kBucket, S3rver::kAccessKey, S3rver::kSecretKey);
  s3link::BucketLink link = cluster.Link();
  link.export_cfg.bucket_id = importtest::kBucketId;
  link.export_cfg.scope = s3link::exporting::kScopeAll;
  link.export_cfg.threads = static_cast<uint32_t>(threads);
  cluster.Apply(link);
  std::optional<EntryInfo> root = cluster.ns.names.Entry(importtest::kRoot);
  if (!root) return -1;
  for (size_t i = 0; i < objects; ++i) {
    sim::SimNamespace::FileIdentity identity;
    identity.bucket_link_id = importtest::kLinkId;
    identity.size = static_cast<int64_t>(body.size());
    identity.etag = "ETAG_INVALID";
    EntryInfo made;
    if (cluster.ns.names.MakeFile(1, root->entry_id, Name("export", i), identity, made) != LormErr_OK) {
      std::printf("could not make file %zu at the stand-in\n", i);
      return -1;
    }
    cluster.chunks.SeedChunks(made.entry_id, body, kChunk);
  }
  const auto start = std::chrono::steady_clock::now();
  const LormErr err = cluster.ops->ExportLink(link, s3link::BucketLinkExportHint{}, true);
  const double seconds = Seconds(start);
  std::vector<s3link::LinkHistory> runs = cluster.ns.state.links().Runs(importtest::kLinkId, false);
  const uint64_t done = runs.empty() ? 0 : runs.back().data_success;
  if (err != LormErr_OK || done != objects) {
    std::printf("export failed: %s, %llu of %zu files exported\n", LormErrToStr(err).c_str(),
                static_cast<unsigned long long>(done), objects);
    return -1;
  }
  return seconds;
}

// Seconds `each(curl, i)` took for i from 0 to `count` - 1 on `threads`
// threads; negative when one failed.
template <typename Each>
double Loop(size_t count, size_t threads, Each each) {
  const auto start = std::chrono::steady_clock::now();
  return ForEachPart(count, threads, each) ? Seconds(start) : -1;
}

// The large shape; 0 on success.
int Large(const S3rver& s3rver, const std::string& base, const Options& options) {
  const size_t n = options.threads;
  std::string body(kChunk, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 11);
  const double bytes = static_cast<double>(options.objects) * static_cast<double>(body.size());
  std::printf("Exporting %zu x 8 MiB files to s3rver at %s on %zu threads\n", options.objects,
              s3rver.Endpoint().c_str(), n);
  std::fflush(stdout);

  int status = 0;
  double ours = 0;
  double loop = 0;
  const double seconds = Run(s3rver, body, options.objects, n);
  std::printf("plain multipart loops\n");
  std::fflush(stdout);
  if (seconds > 0) {
    ours = bytes / seconds / 1e6;
  } else {
    status = 1;
  }
  // Signed loop first, then the older unsigned one, each into keys of its own.
  double unsigned_loop = 0;
  for (const bool sign : {true, false}) {
    const double loop_seconds = Loop(options.objects, n, [&](CURL* curl, size_t i) {
      return PlainUpload(curl, base + "/" + Name(sign ? "plain" : "unsigned", i), body, kChunk, Signing(sign));
    });
    if (loop_seconds > 0) {
      (sign ? loop : unsigned_loop) = bytes / loop_seconds / 1e6;
    } else {
      std::printf("plain multipart loop failed (%s)\n", sign ? "signed" : "unsigned");
      status = 1;
    }
  }

  std::printf("\n%-34s %12s %12s %8s\n", "figure", "export", "plain loop", "ratio");
  std::printf("%-34s %12.1f %12.1f %7.2fx  (MB/s)\n",
              ("Export " + std::to_string(options.objects) + " x 8 MiB").c_str(), ours, loop,
              loop > 0 ? ours / loop : 0.0);
  std::printf("%-34s %12.1f %12.1f %7.2fx  (MB/s)\n", "beside the older unsigned loop", ours, unsigned_loop,
              unsigned_loop > 0 ? ours / unsigned_loop : 0.0);
  std::printf("threads %zu; chunk and part 8 MiB over 4 targets\n\n", n);
  return status;
}

// The small shape; 0 on success.
int Small(const S3rver& s3rver, const std::string& base, const Options& options) {
  const size_t n = options.threads;
  const size_t files = options.small_files;
  const std::string body = importtest::LinkTestBytes(kSmallSize, 92);
  const PlainSigning* signing = Signing(true);
  auto url = [&base](size_t i) { return base + "/" + Name("export", i); };
  // One signed PUT of a file's object.
  auto put = [&](CURL* curl, size_t i) {
    PlainExchange exchange;
    return Request(curl, "PUT", url(i), exchange, signing, &body);
  };
  // The export's requests for a file: the change check's HEAD, then the
  // file's one part as a multipart upload.
  auto same_requests = [&](CURL* curl, size_t i) {
    return Head(curl, url(i), signing) && PlainUpload(curl, url(i), body, body.size(), signing);
  };
  std::printf("Exporting %zu x 4 KiB files to s3rver at %s on %zu threads\n", files, s3rver.Endpoint().c_str(), n);
  std::printf("writing the keys once\n");
  std::fflush(stdout);
  if (Loop(files, n, put) < 0) {
    std::printf("the first writing of the keys failed\n");
    return 1;
  }

  int status = 0;
  const double seconds = Run(s3rver, body, files, n);
  if (seconds < 0) status = 1;
  std::printf("plain loops\n");
  std::fflush(stdout);
  const double put_seconds = Loop(files, n, put);
  const double same_seconds = Loop(files, n, same_requests);
  if (put_seconds < 0 || same_seconds < 0) {
    std::printf("plain loop failed (%s)\n", put_seconds < 0 ? "PUT per file" : "the export's requests");
    status = 1;
  }
  auto rate = [files](double secs) { return secs > 0 ? static_cast<double>(files) / secs : 0.0; };
  auto row = [&](const char* name, double loop_seconds) {
    std::printf("%-44s %10.1f %10.1f %7.2fx  (files/s)\n", name, rate(seconds), rate(loop_seconds),
                rate(loop_seconds) > 0 ? rate(seconds) / rate(loop_seconds) : 0.0);
  };
  std::printf("\n%-44s %10s %10s %8s\n", "figure", "export", "loop", "ratio");
  row(("Export " + std::to_string(files) + " x 4 KiB, one signed PUT per file").c_str(), put_seconds);
  row("the same, the export's S3 requests per file", same_seconds);
  std::printf("threads %zu; one 4 KiB chunk per file; the export's requests: HEAD, create, part, complete\n", n);
  return status;
}

}  // namespace
}  // namespace export_bench

int main(int argc, char** argv) {
  export_bench::Options options;
  if (!export_bench::Parse(argc, argv, &options)) return 2;
  std::unique_ptr<S3rver> s3rver =
      S3rver::ForBenchmark("Bucket-link export benchmark", LORM_S3RVER_DIR, export_bench::kBucket);
  if (!s3rver) return 0;
  aws::SDKOptions sdk;
  aws::InitAPI(sdk);
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string base = "http://" + s3rver->Endpoint() + "/" + export_bench::kBucket;
  int status = 0;
  if (options.large) status |= export_bench::Large(*s3rver, base, options);
  if (options.small) status |= export_bench::Small(*s3rver, base, options);
  curl_global_cleanup();
  aws::ShutdownAPI(sdk);
  return status;
}
