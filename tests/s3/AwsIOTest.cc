// The S3 object operations through the client pool against a
// signature-checking local S3 store, reached through fault proxies on
// further loopback ports (answering 503 or NoSuchUpload on demand, or
// stripping markers) and ports that refuse connections: the request loop
// over endpoints, the single-transfer limit, the ETag guard, transfers
// aborted by the process-wide predicate, multipart uploads the caller
// drives, listings, the bucket test, and what a pooled client leaves
// behind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "s3/AwsIO.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/EndpointsOf.h"
#include "s3/RefusingPort.h"
#include "s3/client/ClientFixtures.h"
#include "s3/client/transfer/ThreadCount.h"
#include "support/FaultProxy.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace tiering {
namespace {

using aws::testing_support::Pattern;
using aws::testing_support::WritePatternFile;
using Kind = FaultProxy::Kind;
using Action = FaultProxy::Action;

constexpr char kBucket[] = "lorm-io";
constexpr char kOtherBucket[] = "lorm-io-other";
constexpr uint64_t kMiB = 1 << 20;
// The default single-transfer limit the tests count on; the limit test asserts that the pool's own
// settings hold this value before relying on it.
constexpr uint64_t kLimit = 50 * kMiB;

// Fixture for the plain HTTP tests. The store is made once for the suite, so objects and open
// uploads outlive a test; tests therefore use their own key prefixes. The proxies are made anew in
// SetUp, so request counts and fault rules start empty each time.
class AwsIOTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    moto_ = std::make_unique<MotoServer>(std::vector<std::string>{kBucket, kOtherBucket});
  }
  static void TearDownTestSuite() { moto_.reset(); }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a store that did not start is
    // reported with its own error and not as a series of failed requests.
    ASSERT_TRUE(moto_->Ok()) << moto_->Error();
    for (auto& proxy : proxies_) proxy = std::make_unique<FaultProxy>(moto_->Port());
  }

  // Builds a configuration for the shared store. `hosts` is a comma-separated list, and an
  // endpoint's position in it is the index that IsActive and the log messages use.
  S3BucketCfg Bucket(const std::string& hosts, const std::string& bucket = kBucket) const {
    S3BucketCfg cfg;
    cfg.bucket_id = 4;
    cfg.host = hosts;
    cfg.bucket_name = bucket;
    cfg.protocol = S3BucketCfg::kHttp;
    cfg.uri = S3BucketCfg::kPathStyle;
    cfg.access = moto_->AccessKey();
    cfg.secret = moto_->SecretKey();
    return cfg;
  }
  // Small pools with one attempt per request, so the endpoints' own
  // retries do not hide the loop's.
  static AwsS3ClientPool::Settings Settings() {
    AwsS3ClientPool::Settings settings;
    settings.file_executor_nr = 2;
    settings.multi_executor_nr = 4;
    settings.client_request_timeout_ms = 60000;
    settings.retry_strategy = aws::testing_support::NoRetries();
    return settings;
  }
  // Multipart transfers of a few megabytes: 5 MiB parts, and a bucket whose
  // own tuning sets the single-transfer limit to 5 MiB.
  static AwsS3ClientPool::Settings SmallPartSettings() {
    AwsS3ClientPool::Settings settings = Settings();
    settings.multi_buffer_size = 5 * kMiB;
    return settings;
  }
  // Takes a copy and returns it changed, so the caller's configuration keeps the default limit.
  static S3BucketCfg SmallLimit(S3BucketCfg cfg) {
    cfg.is_valid = true;
    cfg.sfile_size = 5 * kMiB;
    return cfg;
  }
  // The S3IO gets the pool by pointer. Tests declare the pool before the S3IO, so that the S3IO is
  // destroyed first; keep that order.
  static std::shared_ptr<S3IO> Io(AwsS3ClientPool& pool, const S3BucketCfg& cfg) {
    std::shared_ptr<S3IO> io = CreateS3IO(S3LibraryType::kAws, &pool);
    io->bucket_cfg = cfg;
    return io;
  }
  std::string Proxy(size_t i) const { return proxies_[i]->Endpoint(); }

  // A client that talks to the store without a proxy in between. What tests prepare or check
  // through it neither adds to the proxy counts nor meets an injected fault.
  aws::S3Client Direct() const {
    aws::ClientConfiguration config = aws::testing_support::HttpConfig(moto_->Endpoint());
    config.request_timeout_ms = 60000;
    return aws::S3Client({moto_->AccessKey(), moto_->SecretKey(), ""}, config, aws::PayloadSigning::kNever, false);
  }
  // The assertion is fatal only to this helper: on failure it returns and the calling test goes
  // on, with the failure recorded.
  void PutDirect(const std::string& key, const std::string& data, const aws::Metadata& metadata = {}) const {
    aws::PutObjectRequest put{kBucket, key, aws::RequestBody::FromString(data)};
    put.metadata = metadata;
    ASSERT_TRUE(Direct().PutObject(put).IsSuccess());
  }
  std::string StoredETag(const std::string& key) const {
    aws::HeadObjectOutcome head = Direct().HeadObject({kBucket, key});
    EXPECT_TRUE(head.IsSuccess());
    std::string etag = head.GetResult().etag;
    // The header value is wrapped in double quotes, while the ETags in a Context are bare.
    // Dropping the first and last character makes the two comparable: `"abc"` has five characters
    // and gives substr(1, 3), abc. Anything shorter than two characters is returned as it is.
    return etag.size() >= 2 ? etag.substr(1, etag.size() - 2) : etag;
  }
  std::string Stored(const std::string& key, size_t size) const {
    // One byte more than expected, so an object that is a byte too long comes back as size + 1
    // bytes and fails the comparison. It also gives an expected size of 0 a buffer that is not
    // empty.
    std::string data(size + 1, '\0');
    aws::GetObjectOutcome got =
        Direct().GetObject({kBucket, key, "", "", aws::ResponseSink::ToBuffer(data.data(), data.size())});
    EXPECT_TRUE(got.IsSuccess());
    data.resize(got.IsSuccess() ? got.GetResult().content_length : 0);
    return data;
  }
  // The file holds the same bytes as Pattern(0, size), which is how tests check what reached the
  // store. It lives in the fixture's temporary directory, so it lasts as long as the test does.
  std::string PatternFile(const std::string& name, uint64_t size) const {
    std::string path = dir_.File(name);
    EXPECT_TRUE(WritePatternFile(path, size));
    return path;
  }
  // Sums over the three proxies, for tests that care how many attempts were made and not which
  // endpoint got them.
  size_t Count(Kind kind) const {
    size_t count = 0;
    for (const auto& proxy : proxies_) count += proxy->Count(kind);
    return count;
  }

  static std::unique_ptr<MotoServer> moto_;
  std::array<std::unique_ptr<FaultProxy>, 3> proxies_;
  TempDir dir_;
};
std::unique_ptr<MotoServer> AwsIOTest::moto_;

TEST_F(AwsIOTest, ARetryableFailureMarksTheEndpointDownAndMovesOn) {
  RefusingPort closed;
  // Indexes 0, 1 and 2 in host order. Requests take the endpoints in turn, so the first goes to
  // proxy 0 and the second begins at the refusing port.
  const S3BucketCfg cfg = Bucket(Proxy(0) + "," + closed.Endpoint() + "," + Proxy(2));
  AwsS3ClientPool pool(Settings());
  auto io = Io(pool, cfg);
  PutDirect("loop/object", "loop");
  LogCapture log;
  Context ctx;
  ctx.key = "loop/object";
  EXPECT_EQ(io->HeadObject(ctx, false).code(), 0);
  EXPECT_EQ(proxies_[0]->Count(Kind::kHeadObject), 1u);
  // The next pick is the closed port: the request goes on to the third.
  EXPECT_EQ(io->HeadObject(ctx, false).code(), 0);
  // Exactly one request here shows that the second HeadObject skipped the refused endpoint and did
  // not go back to proxy 0.
  EXPECT_EQ(proxies_[2]->Count(Kind::kHeadObject), 1u);
  EXPECT_EQ(ctx.size, 4u);
  EXPECT_EQ(log.Find("INFO", "Retry index=1 err=").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "key=loop/object").size(), 1u);
  // The id is the endpoint's index in the host list, here 1 for the middle entry.
  EXPECT_EQ(log.Find("INFO", "Bucket stat DOWN id=1 uri=" + closed.Endpoint()).size(), 1u);
  // Each Reference is paired with a Release of the same configuration. This one gets the client
  // that served the requests above, which is why its endpoint marks can be read.
  std::shared_ptr<AwsS3Client> client = pool.Reference(cfg, false);
  EXPECT_FALSE(client->IsActive(1));
  EXPECT_EQ(client->ActiveCount(), 2u);
  pool.Release(cfg, false);
}

TEST_F(AwsIOTest, WithEveryEndpointDownARequestGoesToTheNextOneOnce) {
  RefusingPort closed;
  const S3BucketCfg cfg = Bucket(Proxy(0) + "," + closed.Endpoint() + "," + Proxy(2));
  AwsS3ClientPool pool(Settings());
  std::shared_ptr<AwsS3Client> client = pool.Reference(cfg, true);
  // Marks all three endpoints down before any request is made, although only the middle one really
  // refuses connections.
  for (ClientManager* endpoint : EndpointsOf(*client)) client->SetDown(endpoint);
  // The down marks have to survive this Release. Were they lost, the second request below would
  // move on from the closed port to proxy 2 and succeed.
  pool.Release(cfg, false);
  auto io = Io(pool, cfg);
  PutDirect("loop/down", "down");
  LogCapture log;
  Context ctx;
  ctx.key = "loop/down";
  // A down mark does not stop the request from being sent when no endpoint is up: proxy 0 still
  // takes its turn and answers.
  EXPECT_EQ(io->HeadObject(ctx, false).code(), 0);
  EXPECT_EQ(proxies_[0]->Count(Kind::kHeadObject), 1u);
  // The closed port's turn: one attempt, not retried elsewhere.
  EXPECT_EQ(io->HeadObject(ctx, false).code(), Status::kTransient);
  EXPECT_EQ(proxies_[2]->Count(Kind::kHeadObject), 0u);
  // The failed attempt ends the request, so no retry is logged for it.
  EXPECT_TRUE(log.Find("INFO", "Retry index=").empty());
}

TEST_F(AwsIOTest, ARetryableFailureOnTheLastEndpointUpGetsExactlyOneMoreAttempt) {
  const S3BucketCfg cfg = Bucket(Proxy(0) + "," + Proxy(1) + "," + Proxy(2));
  AwsS3ClientPool pool(Settings());
  std::shared_ptr<AwsS3Client> client = pool.Reference(cfg, true);
  std::vector<ClientManager*> endpoints = EndpointsOf(*client);
  // Only the third endpoint stays up, so the first attempt has to go there whatever the turn order
  // is.
  client->SetDown(endpoints[0]);
  client->SetDown(endpoints[1]);
  pool.Release(cfg, false);
  // The 503 is a retryable failure: it takes the last active endpoint down in the middle of the
  // request.
  proxies_[2]->Add({.kind = Kind::kHeadObject, .status = 503, .code = ""});
  PutDirect("loop/last", "last");
  auto io = Io(pool, cfg);
  Context ctx;
  ctx.key = "loop/last";
  EXPECT_EQ(io->HeadObject(ctx, false).code(), 0);
  EXPECT_EQ(proxies_[2]->Count(Kind::kHeadObject), 1u);
  // Two attempts in all, of which proxy 2 saw one. The extra attempt therefore went to an endpoint
  // marked down, which in fact answers.
  EXPECT_EQ(Count(Kind::kHeadObject), 2u);
  // The successful extra attempt does not bring its endpoint back up. The shared pointer keeps the
  // client usable here after the Release above.
  EXPECT_EQ(client->ActiveCount(), 0u);
}

TEST_F(AwsIOTest, TheSingleTransferLimitDecidesBetweenOneRequestAndParts) {
  const S3BucketCfg cfg = Bucket(Proxy(0));
  AwsS3ClientPool pool(Settings());
  ASSERT_EQ(pool.settings().sfile_size, kLimit);
  auto io = Io(pool, cfg);
  const std::string source = PatternFile("limit", kLimit + 1);
  ASSERT_TRUE(
      Direct().PutObject({kBucket, "limit/object", aws::RequestBody::FromFile(source, 0, kLimit + 1)}).IsSuccess());

  // One way to ask for the object. A length of 0 means the whole object, and size_hint is what the
  // caller believes its size to be; `single` is the expected route.
  struct Case {
    const char* name;
    uint64_t length;
    uint64_t size_hint;
    bool single;
  };
  const Case cases[] = {
      {"a range of the limit", kLimit, 0, true},
      {"a range one byte longer", kLimit + 1, 0, false},
      {"a whole object of unknown size", 0, 0, false},
      {"a whole object hinted at the limit", 0, kLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxies_[0]->ResetCounts();
    Context ctx;
    ctx.key = "limit/object";
    // The name is built from both values, so each case writes a file of its own and cannot pass on
    // bytes left by an earlier one.
    ctx.local_path = dir_.File(std::string("got-") + std::to_string(c.length) + "-" + std::to_string(c.size_hint));
    ctx.length = c.length;
    ctx.size_hint = c.size_hint;
    ASSERT_EQ(io->GetObject(ctx).code(), 0);
    // The route in parts begins with one HEAD; the single transfer goes straight to its GET.
    EXPECT_EQ(proxies_[0]->Count(Kind::kHeadObject), c.single ? 0u : 1u);
    // Seven GETs for 50 MiB and one byte is what 8 MiB parts give: six full parts make 48 MiB, and
    // the seventh carries the remaining 2 MiB and one byte.
    EXPECT_EQ(proxies_[0]->Count(Kind::kGetObject), c.single ? 1u : 7u);
    // The hinted case still expects kLimit + 1 bytes: the hint picks the route but does not cut
    // the object short. Comparing inside EXPECT_TRUE keeps a mismatch from printing 50 MiB of
    // data.
    EXPECT_TRUE(ReadWholeFile(ctx.local_path) == Pattern(0, c.length ? c.length : kLimit + 1));
  }

  const uint64_t sizes[] = {kLimit, kLimit + 1};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    proxies_[0]->ResetCounts();
    Context ctx;
    ctx.key = "limit/put-" + std::to_string(size);
    ctx.local_path = source;
    // The source file is one byte longer than the limit, and this size decides how much of it is
    // sent. With kLimit the last byte stays behind.
    ctx.size = size;
    ASSERT_EQ(io->PutObject(ctx).code(), 0);
    EXPECT_EQ(ctx.etag, StoredETag(ctx.key));
    const bool single = size <= kLimit;
    EXPECT_EQ(proxies_[0]->Count(Kind::kPutObject), single ? 1u : 0u);
    EXPECT_EQ(proxies_[0]->Count(Kind::kCreateUpload), single ? 0u : 1u);
    // The two routes differ in content type: an upload in parts is created as text/plain, while a
    // single PUT may carry another type or none at all.
    for (const FaultProxy::Seen& seen : proxies_[0]->Requests()) {
      if (seen.kind == Kind::kCreateUpload) {
        EXPECT_EQ(seen.Header("content-type"), "text/plain");
      }
      if (seen.kind == Kind::kPutObject) {
        EXPECT_FALSE(seen.Has("content-type") && seen.Header("content-type") == "text/plain");
      }
    }
    EXPECT_TRUE(Stored(ctx.key, size) == Pattern(0, size));
  }
}

TEST_F(AwsIOTest, TheETagGuardTellsAChangedObjectFromARecordedOne) {
  AwsS3ClientPool pool(Settings());
  auto io = Io(pool, Bucket(Proxy(0)));
  PutDirect("guard/object", "version A");
  const std::string etag_a = StoredETag("guard/object");
  LogCapture log;
  // Runs one guarded get of the same object into the same file. The hint of 9 is the length of
  // "version A", far below the limit, so each call is a single transfer.
  auto get = [&](const std::string& expect, const std::string& suffix = "") {
    Context ctx;
    ctx.key = "guard/object";
    ctx.local_path = dir_.File("guard");
    ctx.etag = expect;
    ctx.eid_suffix = suffix;
    ctx.size_hint = 9;
    return io->GetObject(ctx).code();
  };
  EXPECT_EQ(get(etag_a), 0);
  PutDirect("guard/object", "version B");
  EXPECT_EQ(get(etag_a), Status::kRemoteChanged);
  EXPECT_EQ(log.Find("ERR", "Failed to get object=guard/object because of remote changed expect_etag=" + etag_a).size(),
            1u);
  // The new content is already in the local file when the mismatch is reported. After
  // kRemoteChanged a caller must not take the file for the version it asked for.
  EXPECT_EQ(ReadWholeFile(dir_.File("guard")), "version B");
  // Both the kEtagInvalid marker and an empty string switch the guard off, so the changed object
  // is accepted.
  for (const std::string& unchecked : {std::string(AwsIO::kEtagInvalid), std::string()})
    EXPECT_EQ(get(unchecked), 0) << unchecked;

  // An object written by the agent's own multipart upload carries the old
  // ETag with the entry id: it is the one the caller expects.
  PutDirect("guard/object", "version C", {{AwsIO::kOldEtagMeta, etag_a + "-e7"}});
  // The expected ETag and the suffix are joined and compared with the stored metadata: etag_a plus
  // -e7 matches. With -e8 the joined value differs, and the object counts as changed.
  EXPECT_EQ(get(etag_a, "-e7"), 0);
  EXPECT_EQ(get(etag_a, "-e8"), Status::kRemoteChanged);

  // A missing local file is made and written at the local offset.
  Context ctx;
  ctx.key = "guard/object";
  ctx.local_path = dir_.File("fresh");
  ctx.local_offset = 5;
  ctx.length = 9;
  EXPECT_EQ(io->GetObject(ctx).code(), 0);
  // The five bytes before the offset read as zeros, so the file is 14 bytes long: 5 of gap and 9
  // of content.
  EXPECT_EQ(ReadWholeFile(dir_.File("fresh")), std::string(5, '\0') + "version C");
}

TEST_F(AwsIOTest, AMultipartGetOfAnObjectReplacedBetweenPartsIsARemoteChange) {
  AwsS3ClientPool::Settings settings = SmallPartSettings();
  // One part at a time.
  settings.multi_executor_nr = 1;
  AwsS3ClientPool pool(settings);
  auto io = Io(pool, SmallLimit(Bucket(Proxy(0))));
  PutDirect("guard/parts", Pattern(0, 15 * kMiB));
  // As long as the first version but with shifted bytes, so the size gives no hint of the change
  // and only the ETag can tell.
  const std::string replacement = Pattern(9, 15 * kMiB);
  // The 15 MiB object takes three 5 MiB parts. Skipping one GET lets the first part through; the
  // object is then replaced just before the second is forwarded. The replacement goes straight to
  // the store, so it does not pass this proxy.
  proxies_[0]->Add({.kind = Kind::kGetObject, .action = Action::kDelay, .skip = 1, .times = 1, .before_forward = [&] {
                      PutDirect("guard/parts", replacement);
                    }});
  LogCapture log;
  Context ctx;
  ctx.key = "guard/parts";
  ctx.local_path = dir_.File("parts");
  // The context holds no expected ETag, so the change is noticed within the transfer itself and
  // not against a version recorded by the caller.
  EXPECT_EQ(io->GetObject(ctx).code(), Status::kRemoteChanged);
  EXPECT_EQ(log.Find("ERR", "Failed to get object=guard/parts because of remote changed").size(), 1u);
}

TEST_F(AwsIOTest, TheAbortPredicateAbortsAMultipartUploadThroughTheProgressCallback) {
  AwsS3ClientPool pool(SmallPartSettings());
  S3BucketCfg cfg = SmallLimit(Bucket(Proxy(0)));
  auto io = Io(pool, cfg);
  // The two numbers given here are handed back to the predicate, which returns true to abort. It
  // matches this S3IO's own pair, so its transfers are canceled.
  io->InitForOsd(11, 12, cfg, [](uint16_t osd, uint16_t second, bool) { return osd == 11 && second == 12; });
  Context ctx;
  ctx.key = "abort/object";
  // At 12 MiB the file is over the 5 MiB limit set by SmallLimit, so it goes up in parts and the
  // abort has an open upload to clear away.
  ctx.local_path = PatternFile("abort", 12 * kMiB);
  ctx.size = 12 * kMiB;
  EXPECT_EQ(io->PutObject(ctx).code(), Status::kCanceled);
  EXPECT_EQ(proxies_[0]->Count(Kind::kCreateUpload), 1u);
  EXPECT_EQ(proxies_[0]->Count(Kind::kAbortUpload), 1u);
  EXPECT_EQ(proxies_[0]->Count(Kind::kCompleteUpload), 0u);
  std::vector<std::string> open;
  std::string why;
  // Asks the store itself, so the abort is known to have taken effect and not only to have been
  // sent. The check covers the whole bucket: a test that runs earlier and leaves an upload open
  // there would make it fail.
  ASSERT_TRUE(moto_->OpenUploads(kBucket, open, why)) << why;
  EXPECT_TRUE(open.empty());

  // Another owner's transfer goes through.
  io->InitForOsd(13, 12, cfg, [](uint16_t osd, uint16_t, bool) { return osd == 11; });
  EXPECT_EQ(io->PutObject(ctx).code(), 0);
  // The predicate is shared by the whole process, so it is taken out again before other tests run
  // transfers.
  io->InitForOsd(0, 0, cfg, nullptr);
}

TEST_F(AwsIOTest, PutsOfNothingAndOfFilesThatCannotBeRead) {
  AwsS3ClientPool pool(Settings());
  auto io = Io(pool, Bucket(Proxy(0)));
  Context empty;
  empty.key = "put/empty";
  empty.local_path = dir_.File("never-made");
  // The context has size 0 and its local file does not exist; the put succeeds all the same and
  // stores an empty object.
  EXPECT_EQ(io->PutObject(empty).code(), 0);
  EXPECT_EQ(Stored("put/empty", 0), "");
  EXPECT_EQ(empty.etag, StoredETag("put/empty"));

  proxies_[0]->ResetCounts();
  Context missing;
  missing.key = "put/missing";
  missing.local_path = dir_.File("never-made");
  missing.size = 10;
  // Ten bytes take the single-transfer route, and the 60 MiB below are over the default limit and
  // take the route in parts. Both must report the local error.
  EXPECT_EQ(io->PutObject(missing).code(), Status::kLocalIoError);
  missing.size = 60 * kMiB;
  EXPECT_EQ(io->PutObject(missing).code(), Status::kLocalIoError);
  // The unreadable file is noticed before anything is sent, so not even an upload is created that
  // would need aborting.
  EXPECT_EQ(proxies_[0]->Count(), 0u);
}

TEST_F(AwsIOTest, GetsIntoMemory) {
  AwsS3ClientPool pool(SmallPartSettings());
  const S3BucketCfg cfg = SmallLimit(Bucket(Proxy(0)));
  auto io = Io(pool, cfg);
  PutDirect("memory/object", Pattern(0, 12 * kMiB));
  // With the 5 MiB limit, 1 MiB is fetched in one request and 11 MiB in parts. Starting at offset
  // 100, both ranges still end inside the 12 MiB object.
  for (uint64_t length : {kMiB, 11 * kMiB}) {
    SCOPED_TRACE(length);
    Context ctx;
    ctx.key = "memory/object";
    ctx.object_offset = 100;
    ctx.length = length;
    char* buffer = nullptr;
    // The call allocates the buffer and the caller owns it afterwards, to be given back through
    // ReleaseBuffer.
    ASSERT_EQ(io->GetObjectToBuffer(ctx, &buffer).code(), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(std::string(buffer, length) == Pattern(100, length));
    S3IO::ReleaseBuffer(buffer);
  }
  Context missing;
  missing.key = "memory/missing";
  missing.length = 10;
  char* buffer = nullptr;
  EXPECT_EQ(io->GetObjectToBuffer(missing, &buffer).code(), Status::kNotFound);
  // Nothing is asserted about the pointer after a failed get; it is handed back either way, so a
  // buffer allocated before the failure would not leak.
  S3IO::ReleaseBuffer(buffer);
  // No length, no buffer: nothing is allocated.
  Context whole;
  whole.key = "memory/object";
  whole.size_hint = 10;
  char* none = nullptr;
  // The size hint does not stand in for the length here, although it does choose the route for a
  // get into a file.
  EXPECT_NE(io->GetObjectToBuffer(whole, &none).code(), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(AwsIOTest, CallerDrivenMultipartUploads) {
  AwsS3ClientPool pool(Settings());
  const S3BucketCfg cfg = Bucket(Proxy(0));
  auto io = Io(pool, cfg);
  const std::string source = PatternFile("joint", 12 * kMiB);
  // The last argument is kept with the object as metadata. It is read back as old_etag_meta below,
  // and the completion is given the same value.
  const std::string upload_id = io->CreateMultipartUploadID(cfg, "joint/object", "origin-1");
  ASSERT_FALSE(upload_id.empty());

  JointPutContext put;
  put.bucket_cfg = cfg;
  put.key = "joint/object";
  put.local_path = source;
  put.upload_id = upload_id;
  // The 12 MiB range splits into parts of 5, 5 and 2 MiB. Numbers start at part_index + 1 and grow
  // by part_step: 4 + 1 = 5, then 8, then 11. Callers with different indexes and the same step can
  // so share one upload without clashing.
  put.part_length = 5 * kMiB;
  put.part_index = 4;
  put.part_step = 3;
  put.start_offset = 0;
  put.end_offset = 12 * kMiB;
  ASSERT_EQ(io->PutJointObject(put).code(), 0);
  std::vector<int32_t> numbers;
  for (const JointPutCompletedPart& part : put.completed_parts) numbers.push_back(part.part_number);
  EXPECT_EQ(numbers, (std::vector<int32_t>{5, 8, 11}));

  // Nothing to send, and a part that cannot be read in full is not sent.
  proxies_[0]->ResetCounts();
  JointPutContext nothing = put;
  nothing.start_offset = nothing.end_offset;
  EXPECT_EQ(io->PutJointObject(nothing).code(), 0);
  JointPutContext short_read = put;
  // The source ends at 12 MiB, so the first part of this range, from 10 to 15 MiB, can be read
  // only for 2 MiB. The call is refused, and that short piece is not uploaded.
  short_read.start_offset = 10 * kMiB;
  short_read.end_offset = 20 * kMiB;
  EXPECT_EQ(io->PutJointObject(short_read).code(), Status::kRefused);
  EXPECT_EQ(proxies_[0]->Count(Kind::kUploadPart), 0u);

  // Handed over out of order, the parts go out sorted.
  std::vector<JointPutCompletedPart> parts = {put.completed_parts[2], put.completed_parts[0], put.completed_parts[1]};
  std::string etag;
  // S3 wants the parts in ascending order. They arrive here as 11, 5, 8 and are sorted in the
  // caller's own vector, which the checks below look at.
  ASSERT_EQ(io->CompleteMultipartUpload(cfg, "joint/object", upload_id, parts, etag, "origin-1").code(), 0);
  EXPECT_EQ(parts[0].part_number, 5);
  EXPECT_EQ(parts[2].part_number, 11);
  EXPECT_EQ(etag, StoredETag("joint/object"));
  // Gaps in the part numbers leave no gaps in the object: 5, 8 and 11 are joined end to end into
  // the 12 MiB of the source.
  EXPECT_TRUE(Stored("joint/object", 12 * kMiB) == Pattern(0, 12 * kMiB));
  Context head;
  head.key = "joint/object";
  ASSERT_EQ(io->HeadObject(head, false).code(), 0);
  EXPECT_EQ(head.old_etag_meta, "origin-1");

  // From memory, parts numbered by their index.
  const std::string memory_id = io->CreateMultipartUploadID(cfg, "joint/memory", "origin-2");
  const std::string chunk = Pattern(0, 5 * kMiB);
  std::vector<JointPutCompletedPart> memory_parts;
  // The indexes 2, 0, 1 give the part numbers 3, 1, 2, so this vector too is out of order before
  // completion.
  for (int32_t index : {2, 0, 1}) {
    JointPutContext part;
    part.bucket_cfg = cfg;
    part.key = "joint/memory";
    part.upload_id = memory_id;
    // The buffer is one whole part, so its length is the part length. S3 accepts parts below 5 MiB
    // only as the last one, which is why each chunk is that large.
    part.part_length = static_cast<uint32_t>(chunk.size());
    part.part_index = index;
    ASSERT_EQ(io->PutJointObjectFromBuffer(part, chunk.data()).code(), 0);
    memory_parts.push_back(part.completed_parts.at(0));
  }
  EXPECT_EQ(memory_parts[0].part_number, 3);
  ASSERT_EQ(io->CompleteMultipartUpload(cfg, "joint/memory", memory_id, memory_parts, etag, "origin-2").code(), 0);
  EXPECT_EQ(memory_parts[0].part_number, 1);
}

TEST_F(AwsIOTest, ACompletionAnsweredNoSuchUploadCountsWhenTheObjectIsTheExpectedOne) {
  AwsS3ClientPool pool(Settings());
  const S3BucketCfg cfg = Bucket(Proxy(0));
  // The bound configuration names another bucket: the recovery heads the
  // object in the bucket of the completion.
  auto io = Io(pool, Bucket(Proxy(0), kOtherBucket));
  const std::string upload_id = io->CreateMultipartUploadID(cfg, "lost/object", "origin-3");
  JointPutContext put;
  put.bucket_cfg = cfg;
  put.key = "lost/object";
  put.upload_id = upload_id;
  // Counts the six letters of "joined" without the terminating zero of the array.
  put.part_length = 6;
  const char bytes[] = "joined";
  ASSERT_EQ(io->PutJointObjectFromBuffer(put, bytes).code(), 0);
  std::string etag;
  ASSERT_EQ(io->CompleteMultipartUpload(cfg, "lost/object", upload_id, put.completed_parts, etag, "origin-3").code(),
            0);

  // The rule sets no number of times, and both completions below rely on it: each gets
  // NoSuchUpload although the object is there.
  proxies_[0]->Add({.kind = Kind::kCompleteUpload, .status = 404, .code = "NoSuchUpload"});
  LogCapture log;
  std::string again;
  // The object already stored carries origin-3, the value this call expects, so the completion
  // counts as done and the ETag is taken from that object.
  EXPECT_EQ(io->CompleteMultipartUpload(cfg, "lost/object", upload_id, put.completed_parts, again, "origin-3").code(),
            0);
  EXPECT_EQ(again, etag);
  // Here the object carries origin-3 but the call expects origin-4, so it is taken for someone
  // else's and the error stands. The warning shows both values, the stored one first.
  EXPECT_EQ(io->CompleteMultipartUpload(cfg, "lost/object", upload_id, put.completed_parts, again, "origin-4").code(),
            Status::kRefused);
  EXPECT_EQ(log.Find("WARN", "Failed to complete multipart upload upload_id=" + upload_id +
                                 " key=lost/object err=Injected by the fault proxy old_s3_etag=origin-3 "
                                 "old_lorm_meta=origin-4")
                .size(),
            1u);
  std::shared_ptr<AwsS3Client> client = pool.Reference(cfg, false);
  // NoSuchUpload is an answer and not a failure of the endpoint, so the endpoint stays up.
  EXPECT_EQ(client->ActiveCount(), 1u);
  pool.Release(cfg, false);
}

TEST_F(AwsIOTest, HeadsDeletesAndAborts) {
  RefusingPort closed;
  AwsS3ClientPool pool(Settings());
  auto io = Io(pool, Bucket(Proxy(0)));
  PutDirect("ops/object", "head me");
  LogCapture log;
  Context ctx;
  ctx.key = "ops/object";
  ASSERT_EQ(io->HeadObject(ctx, false).code(), 0);
  EXPECT_EQ(ctx.size, 7u);
  EXPECT_EQ(ctx.etag, StoredETag("ops/object"));
  EXPECT_GT(ctx.last_modified, 0);
  EXPECT_EQ(ctx.old_etag_meta, "");
  EXPECT_EQ(io->DelObject(ctx).code(), 0);
  // Emptied so that the next check covers the HEAD of the deleted object alone: a missing object
  // is a normal result and logs nothing.
  log.Clear();
  EXPECT_EQ(io->HeadObject(ctx, false).code(), Status::kNotFound);
  EXPECT_TRUE(log.Lines().empty());

  auto dead = Io(pool, Bucket(closed.Endpoint()));
  // With a single host that refuses there is nowhere to move on to, so the connection failure
  // comes back as transient and not as a missing object.
  EXPECT_EQ(dead->HeadObject(ctx, false).code(), Status::kTransient);

  const std::string upload_id = io->CreateMultipartUploadID(io->bucket_cfg, "ops/upload", "x");
  ASSERT_FALSE(upload_id.empty());
  EXPECT_EQ(io->AbortMultipartUpload("ops/upload", upload_id).code(), 0);
  std::vector<std::string> open;
  std::string why;
  ASSERT_TRUE(moto_->OpenUploads(kBucket, open, why)) << why;
  // Looks for this upload only, so uploads left open by others in the shared bucket do not matter.
  EXPECT_EQ(std::count(open.begin(), open.end(), upload_id), 0);
}

TEST_F(AwsIOTest, ListingsPageThroughEveryKeyAlsoWithoutNextMarker) {
  constexpr int kKeys = 2500;
  std::vector<std::thread> putters;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. Thread
    // t writes the keys t, t + 8, t + 16 and so on, so no key is written twice.
    putters.emplace_back([&, t] {
      aws::S3Client direct = Direct();
      for (int i = t; i < kKeys; i += 8) {
        char key[32];
        // Padding to four digits makes the byte order of the keys equal to their numeric order,
        // which the sorted check below needs.
        snprintf(key, sizeof key, "list/k%04d", i);
        EXPECT_TRUE(direct.PutObject({kBucket, key, aws::RequestBody::FromString("x")}).IsSuccess());
      }
    });
  }
  for (std::thread& putter : putters) putter.join();

  AwsS3ClientPool pool(Settings());
  auto io = Io(pool, Bucket(Proxy(0)));
  for (bool stripped : {false, true}) {
    SCOPED_TRACE(stripped);
    proxies_[0]->ClearFaults();
    if (stripped) proxies_[0]->Add({.kind = Kind::kListObjects, .action = Action::kStripNextMarker});
    // The context carries the position from one call to the next, so each run needs a new one and
    // the page loop must keep using the same one.
    ListObjectsContext list;
    list.bucket_cfg = io->bucket_cfg;
    list.prefix = "list/";
    list.batch = 1000;
    std::vector<std::string> keys;
    std::vector<size_t> pages;
    // The bound ends the loop if `truncated` should never clear; the page sizes below would then
    // not match.
    for (int page = 0; page < 10; ++page) {
      ASSERT_EQ(io->ListObjects(list).code(), 0);
      pages.push_back(list.objects.size());
      for (const ObjectMeta& object : list.objects) {
        keys.push_back(object.key);
        EXPECT_EQ(object.size, 1u);
        EXPECT_EQ(object.etag.find('"'), std::string::npos);
      }
      if (!list.truncated) break;
    }
    // 2500 keys in batches of 1000 make pages of 1000, 1000 and 500. The same is expected with the
    // marker stripped, so its absence may neither end the listing early nor repeat a page.
    EXPECT_EQ(pages, (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), static_cast<size_t>(kKeys));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

TEST_F(AwsIOTest, TheBucketTestTriesEachHost) {
  AwsS3ClientPool pool(Settings());
  auto io = CreateS3IO(S3LibraryType::kAws, &pool);
  std::string eleven;
  // The same host eleven times: entries are counted, not distinct hosts, and the list is turned
  // down before any request is sent.
  for (int i = 0; i < 11; ++i) eleven += (i ? "," : "") + Proxy(0);
  TestBucketResult many = io->TestBucket(Bucket(eleven), true);
  EXPECT_FALSE(many.ok);
  EXPECT_EQ(many.err, "Host nums must not exceed 10");
  EXPECT_EQ(proxies_[0]->Count(), 0u);

  // The empty entry between the two commas is skipped and does not count as a failed host.
  TestBucketResult two = io->TestBucket(Bucket(Proxy(0) + ",," + Proxy(1)), true);
  EXPECT_TRUE(two.ok) << two.err;
  EXPECT_EQ(proxies_[0]->Count(Kind::kHeadBucket), 1u);
  EXPECT_EQ(proxies_[1]->Count(Kind::kHeadBucket), 1u);

  proxies_[1]->Add({.kind = Kind::kHeadBucket, .status = 403, .code = ""});
  LogCapture log;
  const S3BucketCfg three = Bucket(Proxy(0) + "," + Proxy(1) + "," + Proxy(2));
  // With true, a failing host fails the test and ends it: the third host is not asked, and the
  // error begins with the host it belongs to.
  TestBucketResult all = io->TestBucket(three, true);
  EXPECT_FALSE(all.ok);
  EXPECT_EQ(all.err, Proxy(1) + "  HTTP 403 without error details");
  EXPECT_EQ(all.info, "");
  EXPECT_EQ(proxies_[2]->Count(), 0u);
  EXPECT_EQ(log.Find("WARN", "Test hostname=" + three.host + ", bucket=lorm-io, err=HTTP 403").size(), 1u);
  // With false, the failure at the second host is passed over and the third is still asked. `err`
  // keeps that failure's text even though `ok` is true, so callers must go by `ok`.
  TestBucketResult any = io->TestBucket(three, false);
  EXPECT_TRUE(any.ok);
  EXPECT_EQ(any.err, "HTTP 403 without error details");
  EXPECT_EQ(proxies_[2]->Count(Kind::kHeadBucket), 1u);

  TestBucketResult none = io->TestBucket(Bucket(""), true);
  EXPECT_FALSE(none.ok);
  // With no host to try, the test fails without a message, so an empty `err` does not mean
  // success.
  EXPECT_EQ(none.err, "");
  // A test leaves the pool as it was.
  EXPECT_EQ(pool.Size(), 0u);
}

TEST_F(AwsIOTest, APooledClientLeavesNoExecutorThreadBehind) {
  const size_t before = aws::testing_support::ProcessThreadCount();
  {
    AwsS3ClientPool pool(SmallPartSettings());
    // Goes straight to the store, so no proxy has connections to handle while the threads of the
    // process are counted.
    auto io = Io(pool, SmallLimit(Bucket(moto_->Endpoint())));
    PutDirect("threads/object", Pattern(0, 12 * kMiB));
    Context ctx;
    ctx.key = "threads/object";
    ctx.local_path = dir_.File("threads");
    ASSERT_EQ(io->GetObject(ctx).code(), 0);
    EXPECT_GT(aws::testing_support::ProcessThreadCount(), before);
  }
  // The S3IO and the pool are gone at the end of the block, so the executor threads counted inside
  // it must have ended by now.
  EXPECT_EQ(aws::testing_support::ProcessThreadCount(), before);
}

// A record as the management API leaves it (protocol and addressing
// unset) with temporary keys: reached over HTTPS, in path style, signed
// with the token, through the pool and through the bucket test alike.
TEST(AwsIOTlsTest, AnUnsetRecordWithATokenReachesTheStoreOverHttps) {
  TempDir dir;
  TestCertificates certificates(dir.Path());
  ASSERT_TRUE(certificates.Ok()) << certificates.Error();
  MotoServer moto({kBucket}, {certificates.CertFile(), certificates.KeyFile(), certificates.CaFile()});
  ASSERT_TRUE(moto.Ok()) << moto.Error();
  MotoServer::TemporaryKeys keys;
  std::string why;
  ASSERT_TRUE(moto.AssumeRole(keys, why)) << why;

  S3BucketCfg cfg;
  cfg.bucket_id = 8;
  cfg.host = moto.HostEndpoint();
  cfg.bucket_name = kBucket;
  cfg.access = keys.access_key;
  cfg.secret = keys.secret_key;
  cfg.token = keys.session_token;
  // Guards the premise of the test: if the defaults of the record changed, it would no longer
  // exercise the unset case.
  ASSERT_EQ(cfg.protocol, S3BucketCfg::kUnset);
  ASSERT_EQ(cfg.uri, S3BucketCfg::kUnset);

  AwsS3ClientPool::Settings settings;
  // The store's certificate comes from the test's own authority, so the pool has to be told which
  // one to verify against.
  settings.ca_file = certificates.CaFile();
  settings.retry_strategy = aws::testing_support::NoRetries();
  AwsS3ClientPool pool(settings);
  // The library type is left unset too, and still yields an S3IO that works with this pool.
  auto io = CreateS3IO(S3LibraryType::kUnset, &pool);
  io->bucket_cfg = cfg;
  Context put;
  put.key = "tls/object";
  put.local_path = dir.Write("tls-source", "over tls");
  put.size = 8;
  ASSERT_EQ(io->PutObject(put).code(), 0);
  Context get;
  get.key = "tls/object";
  get.local_path = dir.File("tls-copy");
  get.size_hint = 8;
  ASSERT_EQ(io->GetObject(get).code(), 0);
  EXPECT_EQ(ReadWholeFile(get.local_path), "over tls");
  EXPECT_TRUE(io->TestBucket(cfg, true).ok);

  // Without the token the same keys are refused, by both.
  S3BucketCfg tokenless = cfg;
  tokenless.token.clear();
  // The record keeps its bucket id and keys and differs only in the token. The refusal below shows
  // that the pool does not serve it with the client that signs with the token.
  io->bucket_cfg = tokenless;
  Context head;
  head.key = "tls/object";
  EXPECT_EQ(io->HeadObject(head, false).code(), Status::kRefused);
  TestBucketResult refused = io->TestBucket(tokenless, true);
  EXPECT_FALSE(refused.ok);
  // The error text may be shown to users or logged, so the secret key must not appear in it.
  EXPECT_EQ(refused.err.find(keys.secret_key), std::string::npos);
}

}  // namespace
}  // namespace tiering
