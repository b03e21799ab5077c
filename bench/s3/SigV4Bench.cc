// The cost of signing one request, next to the one SHA-256 of its canonical
// request that any signature needs: the difference is the canonical form,
// the key derivation (four HMACs) and the final HMAC.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "s3/client/Hashing.h"
#include "s3/client/SigV4Signer.h"

namespace {

const aws::Credentials kKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

aws::SigV4Signer PinnedSigner() {
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1369353600));
  return aws::SigV4Signer(kKeys, "us-east-1", "s3", [when] { return when; });
}

// A HeadBucket request as the client builds it before signing.
aws::HttpRequest HeadBucketRequest() {
  aws::HttpRequest request;
  request.method = aws::HttpMethod::kHead;
  request.scheme = aws::Scheme::kHttp;
  request.host = "examplebucket.store.example:9000";
  request.path = "/";
  return request;
}

void SignHeadBucket(benchmark::State& state) {
  aws::SigV4Signer signer = PinnedSigner();
  const aws::HttpRequest unsigned_request = HeadBucketRequest();
  for (auto _ : state) {
    aws::HttpRequest request = unsigned_request;
    signer.Sign(request, true);
    benchmark::DoNotOptimize(request.headers.data());
  }
}
BENCHMARK(SignHeadBucket);

void Sha256OfCanonicalRequest(benchmark::State& state) {
  aws::SigV4Signer signer = PinnedSigner();
  aws::HttpRequest request = HeadBucketRequest();
  signer.Sign(request, true);
  const std::string canonical =
      signer.Compute(request, aws::Sha256Hex(""), "20130524T000000Z").canonical_request;
  for (auto _ : state) benchmark::DoNotOptimize(aws::Sha256Hex(canonical));
}
BENCHMARK(Sha256OfCanonicalRequest);

class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) ns_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Ns(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  double sign = keeper.Ns("SignHeadBucket");
  double hash = keeper.Ns("Sha256OfCanonicalRequest");
  if (sign > 0 && hash > 0) std::printf("\nSigning costs %.1fx one SHA-256 of the canonical request\n", sign / hash);
  benchmark::Shutdown();
  return 0;
}
