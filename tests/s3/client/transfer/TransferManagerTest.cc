// The transfer manager against a signature-checking local S3 store behind
// the fault proxy, which counts the parts in flight and refuses, cuts, holds or
// interleaves chosen requests: large objects up and down, the part layout
// and the in-flight bound, failed parts and their retry, cancel and abort
// (also from the progress callback), byte ranges, an object replaced
// between two parts, bad local input, and the manager's end.
#include "s3/client/transfer/TransferManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "s3/client/ClientFixtures.h"
#include "s3/client/S3Client.h"
#include "support/FaultProxy.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"

namespace aws {
namespace transfer_manager_test {
namespace {

using testing_support::HttpConfig;
using testing_support::NoRetries;
using testing_support::Pattern;
using testing_support::WritePatternFile;
using Kind = FaultProxy::Kind;
using Action = FaultProxy::Action;

constexpr char kBucket[] = "lorm-transfer";
constexpr uint64_t kMiB = 1 << 20;
// Twice the clients' 120 s request timeout, so one request that runs into that timeout can still
// fail its transfer before the wait gives up.
constexpr auto kLimit = std::chrono::seconds(240);

// The MD5 of a file in hex, read a megabyte at a time; "" when unreadable.
std::string FileMd5(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
  // One reused buffer keeps the memory at a megabyte whatever the file's size, which matters for
  // the 200 MiB files of the round trip.
  std::vector<char> piece(kMiB);
  ssize_t got = 0;
  while ((got = read(fd, piece.data(), piece.size())) > 0) EVP_DigestUpdate(context.get(), piece.data(), got);
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first, as hex digests are written: 0xAF gives "af". The digest is
    // unsigned, so both indexes stay within 0 to 15.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  // A read error ends the loop just like the end of the file, but with -1; without this test the
  // digest of the front part would pass for the whole file's.
  return got < 0 ? "" : hex;
}

// The knobs a test turns. The tests count on max_heap divided by the part size, rounded down, as
// the number of parts in flight: 20 MiB over 5 MiB gives 4 with these defaults, and as many
// threads to run them.
struct ManagerSetup {
  uint64_t buffer_size = 5 * kMiB;
  uint64_t max_heap = 20 * kMiB;
  size_t threads = 4;
  UploadProgressCallback progress;
};

// Runs a manager against one store shared by the suite, with a new proxy for each test, so request
// counts and fault rules don't carry over. Objects do stay in the store from test to test, which
// is why each test writes under keys of its own. Manager() goes through the proxy and is what gets
// counted and disturbed; Direct() prepares and checks objects without touching the counts.
class TransferManagerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { moto_ = std::make_unique<MotoServer>(std::vector<std::string>{kBucket}); }
  static void TearDownTestSuite() { moto_.reset(); }
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a store that
    // didn't start. The proxy needs the store's port and so comes second.
    ASSERT_TRUE(moto_->Ok()) << moto_->Error();
    proxy_ = std::make_unique<FaultProxy>(moto_->Port());
  }

  Credentials Keys() const { return {moto_->AccessKey(), moto_->SecretKey(), ""}; }

  // A manager whose client goes through the proxy, one attempt per request,
  // so a fault shows as the part's failure.
  std::shared_ptr<TransferManager> Manager(ManagerSetup setup = {}) const {
    ClientConfiguration client = HttpConfig(proxy_->Endpoint(), NoRetries());
    // A large completion keeps the answer back while the store joins parts.
    client.request_timeout_ms = 120000;
    TransferManagerConfiguration config;
    config.s3_client = std::make_shared<S3Client>(Keys(), client, PayloadSigning::kNever, false);
    config.transfer_executor = std::make_shared<PooledThreadExecutor>(setup.threads, "xfer");
    config.buffer_size = setup.buffer_size;
    config.transfer_buffer_max_heap_size = setup.max_heap;
    config.upload_progress_callback = std::move(setup.progress);
    return TransferManager::Create(config);
  }

  // A client straight to the store, past the proxy.
  S3Client Direct() const {
    // Uses the store's own endpoint, so a pending fault rule can't hit a check and the HEADs and
    // GETs of the checks don't appear in proxy_->Count().
    ClientConfiguration config = HttpConfig(moto_->Endpoint());
    config.request_timeout_ms = 120000;
    return S3Client(Keys(), config, PayloadSigning::kNever, false);
  }

  std::string PatternFile(const std::string& name, uint64_t size) const {
    std::string path = dir_.File(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the path.
    EXPECT_TRUE(WritePatternFile(path, size));
    return path;
  }

  // Puts the object in one request past the proxy. A failed ASSERT leaves only this helper; the
  // calling test goes on and fails at its own checks.
  void PutPattern(const std::string& key, uint64_t size) const {
    std::string path = PatternFile("source-" + std::to_string(size), size);
    PutObjectOutcome put = Direct().PutObject({kBucket, key, RequestBody::FromFile(path, 0, size)});
    ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();
  }

  // The object's bytes as the store keeps them.
  std::string Stored(const std::string& key, size_t size) const {
    // One byte of room beyond the expected size, so an object that is a byte too long can differ
    // from the expected string in length; it also keeps the buffer non-empty for an object of 0
    // bytes.
    std::string data(size + 1, '\0');
    GetObjectOutcome got =
        Direct().GetObject({kBucket, key, "", "", ResponseSink::ToBuffer(data.data(), data.size())});
    EXPECT_TRUE(got.IsSuccess()) << got.GetError().GetMessage();
    // Cuts the spare room off, down to what the store sent. After a failed GET the result is
    // empty, and the failure is already recorded above.
    data.resize(got.IsSuccess() ? got.GetResult().content_length : 0);
    return data;
  }

  std::string StoredETag(const std::string& key) const {
    HeadObjectOutcome head = Direct().HeadObject({kBucket, key});
    EXPECT_TRUE(head.IsSuccess());
    return head.GetResult().etag;
  }

  static CreateDownloadStreamCallback FileStream(const std::string& path, uint64_t offset = 0) {
    return [path, offset]() -> Outcome<std::shared_ptr<DownloadStream>> {
      // There is no O_TRUNC: opening the same path again keeps the bytes already written, and a
      // retry that fetches one missing range relies on the others still being there.
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return S3Error(S3Errors::kUnknown, 0, "LocalFileError", "cannot open " + path, false);
      return DownloadStream::ToFile(fd, offset);
    };
  }
  // Holds a reference, so the string must outlive the transfer and must not be resized while it
  // runs. Its size at the moment of the call is the room the download gets.
  static CreateDownloadStreamCallback BufferStream(std::string& buffer) {
    return [&buffer]() -> Outcome<std::shared_ptr<DownloadStream>> {
      return DownloadStream::ToBuffer(buffer.data(), buffer.size());
    };
  }

  static void Finish(const std::shared_ptr<TransferHandle>& handle, TransferStatus status) {
    // Waits first, so the status compared below is that of an ended transfer. A transfer can be
    // finished more than once, after a retry or an abort, and each time needs its own call.
    ASSERT_TRUE(handle->WaitUntilFinishedFor(kLimit));
    ASSERT_EQ(handle->GetStatus(), status) << handle->GetLastError().GetExceptionName() << ": "
                                            << handle->GetLastError().GetMessage();
  }

  // The Content-Length of every request of `kind` the proxy saw, sorted.
  std::vector<uint64_t> SentLengths(Kind kind) const {
    std::vector<uint64_t> lengths;
    for (const FaultProxy::Seen& seen : proxy_->Requests())
      if (seen.kind == kind) lengths.push_back(std::stoull(seen.Header("content-length")));
    // Parts run side by side and reach the proxy in no fixed order; sorting makes the list
    // comparable. An upload of 12 MiB in 5 MiB parts gives 2, 5 and 5 MiB.
    std::sort(lengths.begin(), lengths.end());
    return lengths;
  }

  // Whether the store still holds `upload_id` open; false also when the
  // listing fails (with a failure).
  static bool IsOpen(const std::string& upload_id) {
    std::vector<std::string> open;
    std::string why;
    EXPECT_TRUE(moto_->OpenUploads(kBucket, open, why)) << why;
    return std::count(open.begin(), open.end(), upload_id) == 1;
  }

  static std::unique_ptr<MotoServer> moto_;
  // Made anew in SetUp() for each test, while the static store above lives from SetUpTestSuite()
  // to TearDownTestSuite().
  std::unique_ptr<FaultProxy> proxy_;
  TempDir dir_;
};
std::unique_ptr<MotoServer> TransferManagerTest::moto_;

TEST_F(TransferManagerTest, LargeObjectRoundTripIsByteExactWithinTheInFlightBound) {
  // A whole multiple of the 8 MiB part size: 200 / 8 = 25 parts, the number expected of both the
  // upload and the download.
  constexpr uint64_t kSize = 200 * kMiB;
  const std::string source = PatternFile("large", kSize);
  // Counts as the callback saw them; read and recorded under one lock, so
  // their order is the order they were read in.
  std::mutex seen_mutex;
  std::vector<uint64_t> seen;
  // 32 MiB of heap over 8 MiB parts allows 4 in flight. The pool has 8 threads, so it is the heap
  // bound and not the lack of threads that holds the number at 4.
  ManagerSetup setup{.buffer_size = 8 * kMiB, .max_heap = 32 * kMiB, .threads = 8};
  setup.progress = [&](const TransferManager*, const std::shared_ptr<const TransferHandle>& handle) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(handle->GetBytesTransferred());
  };
  auto manager = Manager(setup);
  ASSERT_EQ(manager->max_parts_in_flight(), 4u);

  auto up = manager->UploadFile(source, kBucket, "large/object", "application/octet-stream", {{"origin", "test"}});
  Finish(up, TransferStatus::kCompleted);
  EXPECT_TRUE(up->IsMultipart());
  EXPECT_EQ(up->GetBytesTotalSize(), kSize);
  EXPECT_EQ(up->GetBytesTransferred(), kSize);
  EXPECT_EQ(proxy_->Count(Kind::kCreateUpload), 1u);
  EXPECT_EQ(proxy_->Count(Kind::kUploadPart), 25u);
  EXPECT_LE(proxy_->MaxInFlight(Kind::kUploadPart), 4u);
  EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), 1u);
  const std::string etag = StoredETag("large/object");
  EXPECT_EQ(up->GetMetadata()["ETag"], etag);
  EXPECT_EQ(up->GetMetadata()["origin"], "test");
  {
    // The callback may run on another thread, so the list is read under the lock it is written
    // under.
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // At most the size, not equal to it: nothing here requires a last report after the final byte.
    // The exact total is checked on the handle instead.
    EXPECT_LE(seen.back(), kSize);
  }

  // From here the proxy's counts and its request list are about the download alone.
  proxy_->ResetCounts();
  const std::string target = dir_.File("large.copy");
  // Offset 0 and length 0 ask for the whole object; a length of 0 means up to the end.
  auto down = manager->DownloadFile(kBucket, "large/object", 0, 0, FileStream(target), {}, target);
  Finish(down, TransferStatus::kCompleted);
  EXPECT_EQ(down->GetBytesTotalSize(), kSize);
  EXPECT_EQ(down->GetBytesTransferred(), kSize);
  EXPECT_EQ(down->GetMetadata()["ETag"], etag);
  EXPECT_EQ(down->GetTargetFilePath(), target);
  EXPECT_EQ(proxy_->Count(Kind::kHeadObject), 1u);
  EXPECT_EQ(proxy_->Count(Kind::kGetObject), 25u);
  EXPECT_LE(proxy_->MaxInFlight(Kind::kGetObject), 4u);
  for (const FaultProxy::Seen& get : proxy_->Requests())
    if (get.kind == Kind::kGetObject) {
      // The ETag ties every range to the version the HEAD saw. Without it, ranges of two versions
      // could be joined into one file.
      EXPECT_EQ(get.Header("if-match"), etag);
    }
  // Digests are compared so that two files of 200 MiB needn't be held in memory.
  EXPECT_EQ(FileMd5(target), FileMd5(source));
}

TEST_F(TransferManagerTest, OnePutUpToTheBufferSizeAndPartsBeyondIt) {
  // What one size must lead to: the number of plain PUTs, and the part lengths in ascending order,
  // as SentLengths() returns them. An empty list means no multipart upload.
  struct Case {
    uint64_t size;
    size_t puts;
    std::vector<uint64_t> parts;
  };
  // The limit is inclusive: exactly 5 MiB still goes as one PUT, and one byte more makes two
  // parts, 5 MiB and 1 byte. 12 MiB splits into 5 + 5 + 2. An empty file also takes one PUT.
  const Case cases[] = {
      {0, 1, {}},
      {kMiB, 1, {}},
      {5 * kMiB, 1, {}},
      {5 * kMiB + 1, 0, {1, 5 * kMiB}},
      {12 * kMiB, 0, {2 * kMiB, 5 * kMiB, 5 * kMiB}},
  };
  auto manager = Manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // One proxy serves all the cases, so each has to start from zero.
    proxy_->ResetCounts();
    const std::string key = "layout/" + std::to_string(c.size);
    auto handle = manager->UploadFile(PatternFile("layout", c.size), kBucket, key, "text/plain", {{"k", "v"}});
    Finish(handle, TransferStatus::kCompleted);
    EXPECT_EQ(proxy_->Count(Kind::kPutObject), c.puts);
    EXPECT_EQ(SentLengths(Kind::kUploadPart), c.parts);
    EXPECT_EQ(handle->IsMultipart(), !c.parts.empty());
    EXPECT_EQ(handle->GetMetadata()["ETag"], StoredETag(key));
    EXPECT_EQ(Stored(key, c.size), Pattern(0, c.size));
    HeadObjectOutcome head = Direct().HeadObject({kBucket, key});
    EXPECT_EQ(head.GetResult().metadata["k"], "v");
    // The content type belongs to the request that sets up the object, which is the PUT for a
    // small one and the create request for a multipart one; part uploads are left out of the
    // check.
    for (const FaultProxy::Seen& seen : proxy_->Requests())
      if (seen.kind == Kind::kPutObject || seen.kind == Kind::kCreateUpload) {
        EXPECT_EQ(seen.Header("content-type"), "text/plain");
      }
  }
}

TEST_F(TransferManagerTest, FourMiBBuffersStillSendFiveMiBParts) {
  auto manager = Manager({.buffer_size = 4 * kMiB, .max_heap = 16 * kMiB});
  // S3 refuses parts under 5 MiB except the last, so a smaller buffer size can't be used as the
  // part size and is raised to that minimum.
  EXPECT_EQ(manager->part_size(), 5 * kMiB);
  auto handle = manager->UploadFile(PatternFile("small-buffers", 12 * kMiB), kBucket, "layout/4m", "", {});
  Finish(handle, TransferStatus::kCompleted);
  EXPECT_EQ(SentLengths(Kind::kUploadPart), (std::vector<uint64_t>{2 * kMiB, 5 * kMiB, 5 * kMiB}));
  EXPECT_LE(proxy_->MaxInFlight(Kind::kUploadPart), 3u);
  EXPECT_EQ(Stored("layout/4m", 12 * kMiB), Pattern(0, 12 * kMiB));
}

// The rule lets one part request pass and refuses the next, so it hits the second to arrive,
// whichever part number that is. The test then checks that the parts already stored are reused
// under the same upload id.
TEST_F(TransferManagerTest, AFailedPartFailsTheUploadAndTheRetrySendsOnlyThatPart) {
  const std::string source = PatternFile("failed-up", 12 * kMiB);
  // Refused rather than cut off: libcurl sends a request again by itself
  // when a kept connection closes before any answer.
  proxy_->Add({.kind = Kind::kUploadPart, .status = 503, .code = "SlowDown", .skip = 1, .times = 1});
  auto manager = Manager();
  auto handle = manager->UploadFile(source, kBucket, "retry/up", "", {});
  Finish(handle, TransferStatus::kFailed);
  EXPECT_EQ(handle->GetLastError().GetErrorType(), S3Errors::kSlowDown);
  EXPECT_TRUE(handle->GetLastError().ShouldRetry());
  EXPECT_FALSE(handle->GetMultiPartId().empty());
  // All three parts went out: one refusal doesn't keep the others from being sent. Only the
  // completion is left out, as it would need every part.
  EXPECT_EQ(proxy_->Count(Kind::kUploadPart), 3u);
  EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), 0u);
  // The refused part's bytes don't count as transferred, so the total stays below the object's
  // size.
  EXPECT_LT(handle->GetBytesTransferred(), 12 * kMiB);
  const std::string upload_id = handle->GetMultiPartId();

  proxy_->ResetCounts();
  // The retry works on the same handle, so a caller can keep waiting on the one it has.
  EXPECT_EQ(manager->RetryUpload(source, handle), handle);
  Finish(handle, TransferStatus::kCompleted);
  // S3 keeps uploaded parts under their upload id. A new id would lose the two that arrived and
  // force all three to be sent again.
  EXPECT_EQ(handle->GetMultiPartId(), upload_id);
  EXPECT_EQ(proxy_->Count(Kind::kCreateUpload), 0u);
  EXPECT_EQ(proxy_->Count(Kind::kUploadPart), 1u);
  EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), 1u);
  // The two parts of the first run still count, and the resent one is added once.
  EXPECT_EQ(handle->GetBytesTransferred(), 12 * kMiB);
  EXPECT_EQ(Stored("retry/up", 12 * kMiB), Pattern(0, 12 * kMiB));
  // A finished transfer is not sent again.
  proxy_->ResetCounts();
  EXPECT_EQ(manager->RetryUpload(source, handle), handle);
  EXPECT_EQ(handle->GetStatus(), TransferStatus::kCompleted);
  EXPECT_EQ(proxy_->Count(), 0u);
}

// The second GET to arrive gets 1000 bytes of its body and then a reset connection. The other two
// ranges of the 12 MiB complete, and the retry must leave them alone.
TEST_F(TransferManagerTest, ACutRangeFailsTheDownloadAndTheRetryFetchesOnlyThatRange) {
  PutPattern("retry/down", 12 * kMiB);
  proxy_->Add({.kind = Kind::kGetObject, .action = Action::kResetMidBody, .body_bytes = 1000, .skip = 1, .times = 1});
  auto manager = Manager();
  const std::string target = dir_.File("cut-down");
  auto handle = manager->DownloadFile(kBucket, "retry/down", 0, 0, FileStream(target));
  Finish(handle, TransferStatus::kFailed);
  EXPECT_EQ(handle->GetLastError().GetExceptionName(), "IncompleteBody");
  EXPECT_EQ(proxy_->Count(Kind::kGetObject), 3u);

  proxy_->ResetCounts();
  EXPECT_EQ(manager->RetryDownload(handle), handle);
  Finish(handle, TransferStatus::kCompleted);
  // No second HEAD: the retry goes by what the first run learned about the object.
  EXPECT_EQ(proxy_->Count(Kind::kHeadObject), 0u);
  EXPECT_EQ(proxy_->Count(Kind::kGetObject), 1u);
  // The 1000 bytes that came before the cut are not counted on top of the range fetched again.
  EXPECT_EQ(handle->GetBytesTransferred(), 12 * kMiB);
  EXPECT_EQ(ReadWholeFile(target), Pattern(0, 12 * kMiB));
}

TEST_F(TransferManagerTest, CancelEndsCanceledAndTheUploadStaysReachable) {
  const std::string source = PatternFile("cancel", 12 * kMiB);
  auto manager = Manager({.progress = [](const TransferManager*, const std::shared_ptr<const TransferHandle>& handle) {
    // The callback gets a const handle, so Cancel() needs the cast. It is called on each report,
    // hence also on a handle that is already being canceled.
    std::const_pointer_cast<TransferHandle>(handle)->Cancel();
  }});
  auto handle = manager->UploadFile(source, kBucket, "cancel/up", "", {});
  Finish(handle, TransferStatus::kCanceled);
  EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), 0u);
  const std::string upload_id = handle->GetMultiPartId();
  ASSERT_FALSE(upload_id.empty());

  // The parts that reached the store belong to the kept upload id: the
  // abort finds and drops them.
  EXPECT_TRUE(IsOpen(upload_id));
  proxy_->ResetCounts();
  // The handle has already ended as canceled; aborting it moves it on to kAborted and sends the
  // one request that frees the parts.
  manager->AbortMultipartUpload(handle);
  Finish(handle, TransferStatus::kAborted);
  EXPECT_EQ(proxy_->Count(Kind::kAbortUpload), 1u);
  EXPECT_FALSE(IsOpen(upload_id));
}

TEST_F(TransferManagerTest, AbortFromTheProgressCallbackLeavesNoUploadAndARetryStartsAfresh) {
  const std::string source = PatternFile("abort", 12 * kMiB);
  std::mutex mutex;
  std::vector<uint64_t> counts;
  bool abort = true;
  auto manager = Manager({.progress = [&](const TransferManager* self,
                                          const std::shared_ptr<const TransferHandle>& handle) {
    // The lock is held during the abort call below. AbortMultipartUpload() must therefore not run
    // this callback on the same thread, since a std::mutex can't be locked twice by one thread.
    std::lock_guard lock(mutex);
    counts.push_back(handle->GetBytesTransferred());
    // Holds for the third report and for each later one, so the abort may be asked for several
    // times; the test still expects a single abort request at the store.
    if (abort && counts.size() >= 3)
      const_cast<TransferManager*>(self)->AbortMultipartUpload(std::const_pointer_cast<TransferHandle>(handle));
  }});
  auto handle = manager->UploadFile(source, kBucket, "abort/up", "", {});
  Finish(handle, TransferStatus::kAborted);
  const std::string upload_id = handle->GetMultiPartId();
  ASSERT_FALSE(upload_id.empty());
  EXPECT_EQ(proxy_->Count(Kind::kAbortUpload), 1u);
  EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), 0u);
  {
    std::lock_guard lock(mutex);
    // Only the reports up to the first abort are compared. There are at least three, since nothing
    // else in this test aborts the transfer.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.begin() + 3));
    EXPECT_GT(counts[2], 0u);
    // The retry reports to the same callback, and counts already holds three entries, so its first
    // report would abort it again.
    abort = false;
  }
  EXPECT_FALSE(IsOpen(upload_id));

  proxy_->ResetCounts();
  EXPECT_EQ(manager->RetryUpload(source, handle), handle);
  Finish(handle, TransferStatus::kCompleted);
  // The aborted id is gone from the store along with its parts, so the retry creates a new upload
  // and sends all three.
  EXPECT_NE(handle->GetMultiPartId(), upload_id);
  EXPECT_EQ(proxy_->Count(Kind::kCreateUpload), 1u);
  EXPECT_EQ(proxy_->Count(Kind::kUploadPart), 3u);
  EXPECT_EQ(Stored("abort/up", 12 * kMiB), Pattern(0, 12 * kMiB));
}

TEST_F(TransferManagerTest, RangesGiveExactlyTheirBytes) {
  constexpr uint64_t kSize = 20 * kMiB;
  PutPattern("range/object", kSize);
  // A request and what must come of it: total is the number of bytes delivered and gets the number
  // of 5 MiB ranges they are fetched in.
  struct Case {
    uint64_t offset;
    uint64_t length;
    uint64_t total;
    size_t gets;
  };
  // From 7 MiB to the end of the 20 MiB object are 13 MiB, fetched as 5 + 5 + 3. Offset 19 MiB
  // with length 5 MiB would end at 24 MiB and is cut to the last 1 MiB.
  const Case cases[] = {
      {7 * kMiB, 0, 13 * kMiB, 3},      // the tail: size - offset
      {7 * kMiB, 4 * kMiB, 4 * kMiB, 1},
      {0, 0, kSize, 4},
      {19 * kMiB, 5 * kMiB, kMiB, 1},   // cut at the object's end
      {3, 10, 10, 1},
  };
  auto manager = Manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.length);
    proxy_->ResetCounts();
    std::string buffer(c.total, '\0');
    auto handle = manager->DownloadFile(kBucket, "range/object", c.offset, c.length, BufferStream(buffer));
    Finish(handle, TransferStatus::kCompleted);
    EXPECT_EQ(handle->GetBytesTotalSize(), c.total);
    EXPECT_EQ(proxy_->Count(Kind::kGetObject), c.gets);
    // A plain comparison, because EXPECT_EQ would print megabytes of data when it fails.
    EXPECT_TRUE(buffer == Pattern(c.offset, c.total));
  }

  // A range that starts at the end fails before any GET.
  proxy_->ResetCounts();
  std::string buffer(16, '\0');
  // With the offset equal to the size no byte is left to fetch. The HEAD may still be sent, as the
  // size has to be known to see this.
  auto past = manager->DownloadFile(kBucket, "range/object", kSize, 0, BufferStream(buffer));
  Finish(past, TransferStatus::kFailed);
  EXPECT_EQ(past->GetLastError().GetExceptionName(), "InvalidRange");
  EXPECT_EQ(proxy_->Count(Kind::kGetObject), 0u);
}

TEST_F(TransferManagerTest, AnObjectReplacedBetweenPartsFailsTheDownload) {
  PutPattern("replaced/object", 15 * kMiB);
  // As long as the old object but with shifted bytes, so the size gives nothing away and the ETag
  // has to.
  const std::string replacement = Pattern(1000, 15 * kMiB);
  // One part at a time; the second GET finds the object replaced.
  proxy_->Add({.kind = Kind::kGetObject, .action = Action::kDelay, .skip = 1, .times = 1, .before_forward = [&] {
                 // Runs before the held GET is passed on, and goes past the proxy, so the store
                 // already has the new version when that GET arrives with the old ETag.
                 EXPECT_TRUE(
                     Direct().PutObject({kBucket, "replaced/object", RequestBody::FromMemory(replacement)}).IsSuccess());
               }});
  // A heap of one part makes the ranges go one after the other, so the first is complete before
  // the second GET sets off the replacement.
  auto manager = Manager({.max_heap = 5 * kMiB});
  std::string buffer(15 * kMiB, '\0');
  auto handle = manager->DownloadFile(kBucket, "replaced/object", 0, 0, BufferStream(buffer));
  Finish(handle, TransferStatus::kFailed);
  EXPECT_EQ(handle->GetLastError().GetExceptionName(), "PreconditionFailed");
  EXPECT_EQ(handle->GetLastError().GetResponseCode(), 412);
  // Sending the same If-Match again can't succeed, as the version it names is no longer the
  // current one.
  EXPECT_FALSE(handle->GetLastError().ShouldRetry());
  // The first part holds the old version; nothing of the new one came in.
  EXPECT_TRUE(buffer.substr(0, 5 * kMiB) == Pattern(0, 5 * kMiB));
  // Everything after the first part is still zero, so the body of the 412 answer wasn't written
  // into the target either.
  EXPECT_EQ(buffer.find_first_not_of('\0', 5 * kMiB), std::string::npos);
}

TEST_F(TransferManagerTest, BadLocalInputFailsBeforeAnyRequest) {
  auto manager = Manager();
  auto missing = manager->UploadFile(dir_.File("missing"), kBucket, "bad/missing", "", {});
  Finish(missing, TransferStatus::kFailed);
  EXPECT_EQ(missing->GetLastError().GetExceptionName(), "LocalFileError");
  // On Linux a directory can be opened for reading, so a successful open() alone doesn't prove
  // that there is a file to send.
  auto directory = manager->UploadFile(dir_.Path(), kBucket, "bad/dir", "", {});
  Finish(directory, TransferStatus::kFailed);
  EXPECT_EQ(directory->GetLastError().GetExceptionName(), "LocalFileError");

  auto no_stream = manager->DownloadFile(kBucket, "bad/stream", 0, 0, []() -> Outcome<std::shared_ptr<DownloadStream>> {
    return S3Error(S3Errors::kUnknown, 0, "LocalFileError", "no room for the target", false);
  });
  Finish(no_stream, TransferStatus::kFailed);
  // The callback's own error reaches the handle with its text unchanged.
  EXPECT_EQ(no_stream->GetLastError().GetMessage(), "no room for the target");
  // Not even a HEAD or a create request was sent, so the local side is checked before the store is
  // asked.
  EXPECT_EQ(proxy_->Count(), 0u);
}

TEST_F(TransferManagerTest, DestroyingTheManagerCutsOffItsTransfersInFlight) {
  const std::string source = PatternFile("held", 12 * kMiB);
  // The store's answers to the parts are held far beyond the test's bound.
  proxy_->Add({.kind = Kind::kUploadPart, .action = Action::kDelay, .delay = std::chrono::minutes(10)});
  std::mutex mutex;
  std::condition_variable sent;
  bool any_sent = false;
  auto manager = Manager({.progress = [&](const TransferManager*, const std::shared_ptr<const TransferHandle>&) {
    std::lock_guard lock(mutex);
    any_sent = true;
    sent.notify_all();
  }});
  auto handle = manager->UploadFile(source, kBucket, "held/up", "", {});
  {
    std::unique_lock lock(mutex);
    // The flag covers a report that came before the wait began. Waiting for it makes sure the
    // upload is under way when the manager goes.
    ASSERT_TRUE(sent.wait_for(lock, kLimit, [&] { return any_sent; }));
  }
  // Drops the test's reference to the manager. The next line checks the handle without waiting, so
  // the transfer must have ended by the time this returns.
  manager.reset();
  EXPECT_TRUE(handle->IsFinished());
  EXPECT_EQ(handle->GetStatus(), TransferStatus::kCanceled);
  // The id stays readable after the manager is gone, so the upload left open in the store can
  // still be named.
  EXPECT_FALSE(handle->GetMultiPartId().empty());
}

}  // namespace
}  // namespace transfer_manager_test
}  // namespace aws
