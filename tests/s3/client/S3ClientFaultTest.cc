// The client against a signature-checking local S3 store behind the fault
// proxy: retries and their pauses (recorded, not taken), bodies cut short,
// completions that fail after a 200, listings without a marker, what goes
// on the wire, and no credential in any error text or log line.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/toolkit/Logger.h"
#include "s3/client/CancelFlag.h"
#include "s3/client/ClientFixtures.h"
#include "s3/client/Hashing.h"
#include "s3/client/S3Client.h"
#include "support/FaultProxy.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"

namespace aws {
namespace s3_client_fault_test {
namespace {

using testing_support::HttpConfig;
using testing_support::NoRetries;
using testing_support::Pattern;
using testing_support::PauseRecorder;
using Kind = FaultProxy::Kind;
using Action = FaultProxy::Action;

constexpr char kBucket[] = "lorm-data";

// The ten pauses between 11 attempts, in milliseconds: 25 doubled nine times is 12800. Together
// they come to 25575 ms, the time each exhausted call would cost if the pauses were taken.
const std::vector<long> kDefaultPauses = {25, 50, 100, 200, 400, 800, 1600, 3200, 6400, 12800};

// One store serves the whole suite, while each test gets its own proxy. Faults, counts and
// recorded requests therefore start empty in every test, but objects stay in the store, so tests
// have to use keys of their own.
class S3FaultTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { moto_ = std::make_unique<MotoServer>(std::vector<std::string>{kBucket}); }
  static void TearDownTestSuite() { moto_.reset(); }
  void SetUp() override {
    // The proxy needs the port of a running store, so a store that did not start fails the test
    // here, before its body runs.
    ASSERT_TRUE(moto_->Ok()) << moto_->Error();
    proxy_ = std::make_unique<FaultProxy>(moto_->Port());
  }

  // Clients made here talk to the proxy, not to the store, so faults apply to them and their
  // requests are counted. The last argument, false, selects path style: the bucket goes into the
  // request path, as the request lines checked further down show.
  std::unique_ptr<S3Client> Client(std::shared_ptr<RetryStrategy> strategy, Credentials credentials) const {
    return std::make_unique<S3Client>(std::move(credentials), HttpConfig(proxy_->Endpoint(), std::move(strategy)),
                                      PayloadSigning::kNever, false);
  }
  // Without a strategy of its own a call makes a single attempt, so the outcome is that of the
  // first answer.
  std::unique_ptr<S3Client> Client(std::shared_ptr<RetryStrategy> strategy = NoRetries()) const {
    return Client(std::move(strategy), {moto_->AccessKey(), moto_->SecretKey(), ""});
  }

  // Stores `data` under `key`, past the proxy's faults.
  void Put(const std::string& key, const std::string& data) {
    // This client uses the store's own endpoint. What it sends meets no fault and shows up neither
    // in the proxy's counts nor in Requests(), so a test can prepare objects without disturbing
    // what it checks later.
    S3Client direct({moto_->AccessKey(), moto_->SecretKey(), ""}, HttpConfig(moto_->Endpoint()),
                    PayloadSigning::kNever, false);
    ASSERT_TRUE(direct.PutObject({kBucket, key, RequestBody::FromString(data)}).IsSuccess());
  }

  static std::unique_ptr<MotoServer> moto_;
  std::unique_ptr<FaultProxy> proxy_;
};
std::unique_ptr<MotoServer> S3FaultTest::moto_;

TEST_F(S3FaultTest, RetryableAnswersAreRetriedWithGrowingPauses) {
  Put("faults/object", "payload");
  struct Case {
    int status;
    std::string code;
    S3Errors type;
    size_t attempts;
    std::vector<long> pauses;
  };
  // Retrying does not follow from the error type or the status class alone: 502 has no type of its
  // own (kUnknown) and is still retried, and so are two of the 400 answers, while 403 and 404 end
  // the call at the first attempt with no pause.
  const Case cases[] = {
      {503, "SlowDown", S3Errors::kSlowDown, 11, kDefaultPauses},
      {500, "InternalError", S3Errors::kInternalFailure, 11, kDefaultPauses},
      {400, "RequestTimeout", S3Errors::kRequestTimeout, 11, kDefaultPauses},
      {400, "Throttling", S3Errors::kThrottling, 11, kDefaultPauses},
      {502, "BadGateway", S3Errors::kUnknown, 11, kDefaultPauses},
      {403, "AccessDenied", S3Errors::kAccessDenied, 1, {}},
      {404, "NoSuchKey", S3Errors::kNoSuchKey, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The proxy lives as long as the test, so without these two calls the faults and counts of the
    // previous case would carry over into this one.
    proxy_->ClearFaults();
    proxy_->ResetCounts();
    // With no .times the fault stays in place and meets every attempt, so the call can end only
    // when the strategy gives up: 11 attempts, or 1 when the error is not retryable.
    proxy_->Add({.kind = Kind::kGetObject, .status = c.status, .code = c.code});
    PauseRecorder pauses;
    // The sleeper notes each pause and returns, and the recorder is new for each case, so the list
    // compared below holds the pauses of this call alone.
    auto client = Client(std::make_shared<DefaultRetryStrategy>(pauses.Sleeper()));
    char buffer[16];
    GetObjectOutcome outcome =
        client->GetObject({kBucket, "faults/object", "", "", ResponseSink::ToBuffer(buffer, sizeof buffer)});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.code);
    EXPECT_EQ(outcome.GetError().GetResponseCode(), c.status);
    EXPECT_EQ(proxy_->Count(Kind::kGetObject), c.attempts);
    EXPECT_EQ(pauses.Pauses(), c.pauses);
  }
}

TEST_F(S3FaultTest, StandardStrategyStopsAfterThreeAttemptsAndARetryCanSucceed) {
  Put("faults/standard", "standard payload");
  proxy_->Add({.kind = Kind::kGetObject, .status = 503, .code = "SlowDown"});
  PauseRecorder pauses;
  // Three attempts have two pauses between them, 25 and 50 ms; no pause follows the last failure.
  auto client = Client(std::make_shared<StandardRetryStrategy>(3, pauses.Sleeper()));
  char buffer[32];
  GetObjectOutcome outcome =
      client->GetObject({kBucket, "faults/standard", "", "", ResponseSink::ToBuffer(buffer, sizeof buffer)});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), S3Errors::kSlowDown);
  EXPECT_EQ(proxy_->Count(Kind::kGetObject), 3u);
  EXPECT_EQ(pauses.Pauses(), (std::vector<long>{25, 50}));

  // Two failures, then the store answers: the third attempt succeeds.
  proxy_->ClearFaults();
  proxy_->ResetCounts();
  proxy_->Add({.kind = Kind::kGetObject, .status = 500, .code = "InternalError", .times = 2});
  // The same client is used again, so a call that ran out of attempts must not use up those of the
  // next. The recorder still holds 25 and 50 from the first call, which is why only the attempts
  // are checked here.
  outcome = client->GetObject({kBucket, "faults/standard", "", "", ResponseSink::ToBuffer(buffer, sizeof buffer)});
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  // The buffer is larger than the object and still holds whatever was there before, so the length
  // has to come from the result.
  EXPECT_EQ(std::string(buffer, outcome.GetResult().content_length), "standard payload");
  EXPECT_EQ(proxy_->Count(Kind::kGetObject), 3u);
}

TEST_F(S3FaultTest, ABodyResetMidwayIsIncompleteBodyAndARetryRewritesTheSink) {
  const std::string data = Pattern(0, 256 << 10);
  Put("faults/reset", data);
  // The answer breaks off after 1000 of 262144 bytes. The client has to notice that the body is
  // shorter than announced and must not report the part it received as a success.
  proxy_->Add({.kind = Kind::kGetObject, .action = Action::kResetMidBody, .body_bytes = 1000});
  std::string buffer(data.size(), '\0');
  GetObjectOutcome cut =
      Client()->GetObject({kBucket, "faults/reset", "", "", ResponseSink::ToBuffer(buffer.data(), buffer.size())});
  ASSERT_FALSE(cut.IsSuccess());
  EXPECT_EQ(cut.GetError().GetExceptionName(), "IncompleteBody") << cut.GetError().GetMessage();
  EXPECT_EQ(cut.GetError().GetErrorType(), S3Errors::kNetworkConnection);
  // Being retryable is a property of the error; whether a retry follows is up to the strategy.
  // This client makes no retries, yet the error still says that one would make sense.
  EXPECT_TRUE(cut.GetError().ShouldRetry());

  // Cut once, then whole: the retry writes the file range from its start.
  proxy_->ClearFaults();
  // The first attempt can leave up to 70000 bytes in the file before it is cut. If the retry went
  // on from there instead of starting over at offset 5, those bytes would stand in front of the
  // whole object and the file would not match.
  proxy_->Add({.kind = Kind::kGetObject, .action = Action::kResetMidBody, .body_bytes = 70000, .times = 1});
  TempDir dir;
  std::string path = dir.Write("local", "head:");
  // Opened without O_TRUNC, because the five bytes of "head:" must survive; the sink below writes
  // from offset 5, right after them.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PauseRecorder pauses;
  GetObjectOutcome retried = Client(std::make_shared<DefaultRetryStrategy>(pauses.Sleeper()))
                                 ->GetObject({kBucket, "faults/reset", "", "", ResponseSink::ToFile(fd, 5)});
  close(fd);
  ASSERT_TRUE(retried.IsSuccess()) << retried.GetError().GetMessage();
  EXPECT_EQ(retried.GetResult().content_length, data.size());
  EXPECT_EQ(ReadWholeFile(path), "head:" + data);
  EXPECT_EQ(pauses.Pauses(), (std::vector<long>{25}));
}

TEST_F(S3FaultTest, CompletionsThatFailAfterTheirAnswerBegan) {
  auto plain = Client();
  // Creates an upload with one stored part and returns the request that would complete it. A part
  // of 4096 bytes is enough because the only part is also the last one, which has no minimum size.
  // The checks are EXPECTs since an ASSERT returns without a value and cannot stand in a lambda
  // that returns one.
  auto start_upload = [&](const std::string& key) {
    CreateMultipartUploadOutcome created = plain->CreateMultipartUpload({kBucket, key});
    EXPECT_TRUE(created.IsSuccess());
    std::string part = Pattern(0, 4096);
    UploadPartOutcome uploaded =
        plain->UploadPart({kBucket, key, 1, created.GetResult().upload_id, RequestBody::FromMemory(part), Md5Base64(part)});
    EXPECT_TRUE(uploaded.IsSuccess());
    return CompleteMultipartUploadRequest{kBucket, key, created.GetResult().upload_id, {{1, uploaded.GetResult().etag}}};
  };

  // A 200 whose body is an <Error> is that error, retried when it says so.
  struct Case {
    std::string code;
    S3Errors type;
    size_t attempts;
  };
  const Case cases[] = {{"InternalError", S3Errors::kInternalFailure, 11},
                        {"AccessDenied", S3Errors::kAccessDenied, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case has an upload and a key of its own, because the case ends by aborting the upload.
    CompleteMultipartUploadRequest request = start_upload("faults/complete-200-" + c.code);
    proxy_->ClearFaults();
    proxy_->ResetCounts();
    proxy_->Add({.kind = Kind::kCompleteUpload, .status = 200, .code = c.code});
    PauseRecorder pauses;
    CompleteMultipartUploadOutcome done =
        Client(std::make_shared<DefaultRetryStrategy>(pauses.Sleeper()))->CompleteMultipartUpload(request);
    ASSERT_FALSE(done.IsSuccess());
    EXPECT_EQ(done.GetError().GetErrorType(), c.type);
    EXPECT_EQ(done.GetError().GetExceptionName(), c.code);
    // The status stays the 200 that was received, so a caller cannot tell this failure by the
    // response code and has to go by the type or the name.
    EXPECT_EQ(done.GetError().GetResponseCode(), 200);
    EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), c.attempts);
    // The fault has no .times and would otherwise also meet the completions after the loop.
    proxy_->ClearFaults();
    // An abort needs an upload that is still open. That it succeeds shows that the proxy answered
    // the completions itself and the store did not carry them out.
    EXPECT_TRUE(plain->AbortMultipartUpload({kBucket, request.key, request.upload_id}).IsSuccess());
  }

  // The store completes, the answer is lost as a 500; the retry completes
  // again (this store, like S3, answers a repeated completion with its
  // result), and the object is there.
  CompleteMultipartUploadRequest request = start_upload("faults/complete-lost");
  // The count still holds the attempt of the last case above; from zero, the 2 expected below is
  // the lost completion plus its retry.
  proxy_->ResetCounts();
  // The request reaches the store before the proxy replaces the answer, unlike the faults above,
  // so the object exists although the client sees a 500.
  proxy_->Add({.kind = Kind::kCompleteUpload, .action = Action::kForwardThenAnswer, .status = 500,
               .code = "InternalError", .times = 1});
  PauseRecorder pauses;
  CompleteMultipartUploadOutcome lost =
      Client(std::make_shared<DefaultRetryStrategy>(pauses.Sleeper()))->CompleteMultipartUpload(request);
  ASSERT_TRUE(lost.IsSuccess()) << lost.GetError().GetMessage();
  EXPECT_EQ(proxy_->Count(Kind::kCompleteUpload), 2u);
  EXPECT_EQ(pauses.Pauses(), (std::vector<long>{25}));
  EXPECT_TRUE(plain->HeadObject({kBucket, "faults/complete-lost"}).IsSuccess());

  // The proxy's own form of that: 404 NoSuchUpload for a completion the
  // store did.
  request = start_upload("faults/complete-nosuchupload");
  proxy_->Add({.kind = Kind::kCompleteUpload, .action = Action::kForwardThenAnswer, .status = 404,
               .code = "NoSuchUpload", .times = 1});
  // The plain client makes no retries and reports the 404 as it came. The HEAD after it finds the
  // object, so a NoSuchUpload from a completion does not prove that the object is missing.
  CompleteMultipartUploadOutcome missing = plain->CompleteMultipartUpload(request);
  ASSERT_FALSE(missing.IsSuccess());
  EXPECT_EQ(missing.GetError().GetErrorType(), S3Errors::kNoSuchUpload);
  EXPECT_TRUE(plain->HeadObject({kBucket, "faults/complete-nosuchupload"}).IsSuccess());
}

TEST_F(S3FaultTest, ListingsReportWhateverMarkerTheStoreSends) {
  // Stored past the proxy, so that the four listings below are the only requests it records and
  // can be found by their index.
  for (int i = 0; i < 3; i++) Put("faults/pages/k" + std::to_string(i), "x");
  auto client = Client();
  // A page size of 1 with three matching keys makes the listing truncated.
  ListObjectsOutcome with_marker = client->ListObjects({kBucket, "faults/pages/", "", 1});
  ASSERT_TRUE(with_marker.IsSuccess()) << with_marker.GetError().GetMessage();
  EXPECT_TRUE(with_marker.GetResult().is_truncated);
  EXPECT_FALSE(with_marker.GetResult().next_marker.empty());

  // The listing still succeeds and says it is truncated, but names no next marker. The client
  // passes this on as it is, so code that pages through listings has to expect is_truncated
  // together with an empty marker; the last key returned, here k0, is all it has to go on.
  proxy_->Add({.kind = Kind::kListObjects, .action = Action::kStripNextMarker});
  ListObjectsOutcome stripped = client->ListObjects({kBucket, "faults/pages/", "", 1});
  ASSERT_TRUE(stripped.IsSuccess()) << stripped.GetError().GetMessage();
  EXPECT_TRUE(stripped.GetResult().is_truncated);
  EXPECT_EQ(stripped.GetResult().next_marker, "");
  ASSERT_EQ(stripped.GetResult().contents.size(), 1u);
  EXPECT_EQ(stripped.GetResult().contents[0].key, "faults/pages/k0");

  // An empty prefix is sent; an empty marker is not; a marker is.
  ASSERT_TRUE(client->ListObjects({kBucket, "", "", 1}).IsSuccess());
  // No page size is given here, and the request line below carries no max-keys.
  ASSERT_TRUE(client->ListObjects({kBucket, "faults/", "faults/pages/k0"}).IsSuccess());
  ASSERT_TRUE(proxy_->WaitForRequests(4));
  std::vector<FaultProxy::Seen> seen = proxy_->Requests();
  ASSERT_EQ(seen.size(), 4u);
  // The parameters stand in order of their names, and the slashes inside a value are escaped as
  // %2F while the one in the path is not.
  EXPECT_EQ(seen[2].request_line, "GET /lorm-data?max-keys=1&prefix= HTTP/1.1");
  EXPECT_EQ(seen[3].request_line, "GET /lorm-data?marker=faults%2Fpages%2Fk0&prefix=faults%2F HTTP/1.1");
}

TEST_F(S3FaultTest, WhatTheRequestsPutOnTheWire) {
  auto client = Client();
  const std::string big = Pattern(3, 2 << 20);
  // The last field is user metadata; the client adds the x-amz-meta- prefix, so "k" arrives as
  // x-amz-meta-k.
  ASSERT_TRUE(client->PutObject({kBucket, "faults/wire", RequestBody::FromMemory(big), "", {{"k", "v"}}}).IsSuccess());
  CreateMultipartUploadOutcome created = client->CreateMultipartUpload({kBucket, "faults/wire-multi"});
  ASSERT_TRUE(created.IsSuccess());
  ASSERT_TRUE(client
                  ->UploadPart({kBucket, "faults/wire-multi", 1, created.GetResult().upload_id,
                                RequestBody::FromMemory(big), Md5Base64(big)})
                  .IsSuccess());
  ASSERT_TRUE(client->AbortMultipartUpload({kBucket, "faults/wire-multi", created.GetResult().upload_id}).IsSuccess());

  // The requests are read only once all four are recorded. The calls ran one after another, so the
  // indexes follow their order: put, create, part, abort.
  ASSERT_TRUE(proxy_->WaitForRequests(4));
  std::vector<FaultProxy::Seen> seen = proxy_->Requests();
  ASSERT_EQ(seen.size(), 4u);
  const FaultProxy::Seen& put = seen[0];
  EXPECT_EQ(put.kind, Kind::kPutObject);
  // Nothing waits on a 100 Continue.
  EXPECT_FALSE(put.Has("expect"));
  EXPECT_EQ(put.Header("content-length"), std::to_string(big.size()));
  EXPECT_EQ(put.Header("x-amz-meta-k"), "v");
  // Plain HTTP: the payload is hashed into the signature.
  EXPECT_EQ(put.Header("x-amz-content-sha256"), Sha256Hex(big));
  const FaultProxy::Seen& create = seen[1];
  EXPECT_EQ(create.kind, Kind::kCreateUpload);
  // The parameter has no value, but goes out with its equals sign.
  EXPECT_EQ(create.request_line, "POST /lorm-data/faults/wire-multi?uploads= HTTP/1.1");
  // No content type was given, and the header is left out instead of being sent empty or with a
  // default.
  EXPECT_FALSE(create.Has("content-type"));
  const FaultProxy::Seen& part = seen[2];
  EXPECT_EQ(part.kind, Kind::kUploadPart);
  EXPECT_FALSE(part.Has("expect"));
  EXPECT_EQ(part.Header("content-md5"), Md5Base64(big));
  EXPECT_EQ(seen[3].kind, Kind::kAbortUpload);
  // A single part was sent, so more than one in flight would mean a repeated or overlapping
  // request; zero in flight at the end means that no request was left open.
  EXPECT_EQ(proxy_->MaxInFlight(Kind::kUploadPart), 1u);
  EXPECT_EQ(proxy_->InFlight(), 0u);
}

TEST_F(S3FaultTest, CancelFlagsEndRetryPausesAndRequestsInFlight) {
  // The client's stop flag, raised while the retries pause, ends the call
  // before its next attempt.
  auto stop = std::make_shared<CancelFlag>();
  proxy_->Add({.kind = Kind::kHeadObject, .status = 503, .code = "SlowDown"});
  ClientConfiguration config = HttpConfig(
      proxy_->Endpoint(), std::make_shared<DefaultRetryStrategy>([&](std::chrono::milliseconds pause) {
        // The sleeper runs after a failed attempt, so the count includes that attempt: pauses
        // follow attempts 1 and 2 as usual, and the one after attempt 3 raises the flag. The
        // strategy would allow 11 attempts, so a final count of 3 shows that the flag ended the
        // call.
        if (proxy_->Count(Kind::kHeadObject) >= 3) stop->Cancel();
        stop->WaitFor(pause);
      }));
  config.stop = stop;
  S3Client stoppable({moto_->AccessKey(), moto_->SecretKey(), ""}, config, PayloadSigning::kNever, false);
  HeadObjectOutcome head = stoppable.HeadObject({kBucket, "faults/stopped"});
  ASSERT_FALSE(head.IsSuccess());
  EXPECT_EQ(head.GetError().GetExceptionName(), "RequestCancelled");
  // The last answer was a retryable 503, but the cancellation replaces it, and its error must not
  // invite another attempt.
  EXPECT_FALSE(head.GetError().ShouldRetry());
  EXPECT_EQ(proxy_->Count(Kind::kHeadObject), 3u);
  // Once raised, nothing more is sent.
  EXPECT_EQ(stoppable.HeadObject({kBucket, "faults/stopped"}).GetError().GetExceptionName(), "RequestCancelled");
  EXPECT_EQ(proxy_->Count(Kind::kHeadObject), 3u);

  // A request's own flag ends it while the store holds the answer back
  // (the client's stall limit would end it otherwise, as "RequestTimeout");
  // the progress count saw the body go out.
  proxy_->Add({.kind = Kind::kPutObject, .action = Action::kDelay, .delay = std::chrono::minutes(2)});
  const std::string body = Pattern(0, 64 << 10);
  CancelFlag cancel;
  uint64_t sent = 0;
  PutObjectRequest put{kBucket, "faults/held", RequestBody::FromMemory(body)};
  // The request holds only a pointer to the flag, and the callback refers to local variables, so
  // all of them have to outlive the call.
  put.control.cancel = &cancel;
  // The callback gets the running total, not the size of the last piece, so the value is assigned,
  // not added. Cancelling at the full 65536 bytes leaves the client with nothing to do but wait
  // for the delayed answer.
  put.control.on_sent = [&](uint64_t bytes) {
    sent = bytes;
    if (bytes == body.size()) cancel.Cancel();
  };
  PutObjectOutcome held = Client()->PutObject(put);
  ASSERT_FALSE(held.IsSuccess());
  EXPECT_EQ(held.GetError().GetExceptionName(), "RequestCancelled");
  EXPECT_EQ(sent, body.size());
}

TEST_F(S3FaultTest, ADroppedConnectionIsARetryableNetworkError) {
  // The object exists, so the failure below can only come from the dropped connection.
  Put("faults/dropped", "x");
  proxy_->Add({.kind = Kind::kHeadObject, .action = Action::kDrop});
  HeadObjectOutcome outcome = Client()->HeadObject({kBucket, "faults/dropped"});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), S3Errors::kNetworkConnection);
  // No answer arrived, so there is no HTTP status and the code is 0.
  EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
}

TEST_F(S3FaultTest, NoCredentialInAnyErrorTextOrLogLine) {
  MotoServer::TemporaryKeys keys;
  std::string why;
  ASSERT_TRUE(moto_->AssumeRole(keys, why)) << why;
  TempDir dir;
  const std::string log_path = dir.File("test.log");
  Logger::Install(std::make_unique<Logger>(5, log_path));
  // The logger is global, so it has to go even when an ASSERT leaves the test early. Declared
  // after the directory, this is destroyed before it, so the log is closed before its directory
  // goes away.
  struct Uninstall {
    ~Uninstall() { Logger::logger_.reset(); }
  } uninstall;

  PauseRecorder pauses;
  auto temporary = Client(std::make_shared<DefaultRetryStrategy>(pauses.Sleeper()),
                          {keys.access_key, keys.secret_key, keys.session_token});
  // The wrong secret is the right one with an "x" added, so a text that quoted it would also
  // contain the real secret and be found by the search below.
  auto wrong = Client(std::make_shared<DefaultRetryStrategy>(pauses.Sleeper()),
                      {keys.access_key, keys.secret_key + "x", keys.session_token});
  auto no_token = Client(NoRetries(), {keys.access_key, keys.secret_key, ""});
  // This has to come before the faults are added, or it would use up the dropped connections meant
  // for the failing put.
  ASSERT_TRUE(temporary->PutObject({kBucket, "faults/secret", RequestBody::FromString("x")}).IsSuccess());
  proxy_->Add({.kind = Kind::kGetObject, .status = 503, .code = "SlowDown", .times = 3});
  proxy_->Add({.kind = Kind::kPutObject, .action = Action::kDrop, .times = 2});
  char buffer[8];
  const ResponseSink sink = ResponseSink::ToBuffer(buffer, sizeof buffer);
  // A braced list is evaluated from left to right, so the first GET takes all three 503 answers,
  // pausing after each, and is refused by the store on its fourth attempt; the later GETs reach
  // the store at once. The put at the end loses two connections before its refusal. The range
  // 50-60 lies beyond an object of one byte.
  std::vector<S3Error> errors = {
      wrong->GetObject({kBucket, "faults/secret", "", "", sink}).GetError(),
      no_token->GetObject({kBucket, "faults/secret", "", "", sink}).GetError(),
      wrong->HeadObject({kBucket, "faults/secret"}).GetError(),
      temporary->GetObject({kBucket, "faults/secret", "bytes=50-60", "", sink}).GetError(),
      wrong->PutObject({kBucket, "faults/secret", RequestBody::FromString("y")}).GetError(),
  };
  ASSERT_TRUE(temporary->GetObject({kBucket, "faults/secret", "", "", sink}).IsSuccess());
  // Destroying the logger before the file is read makes sure that its output is complete.
  Logger::logger_.reset();

  // Finding the retry lines also shows that the log was written at all; on an empty file the
  // searches below would pass without proving anything.
  const std::string log = ReadWholeFile(log_path);
  // The retries were logged.
  EXPECT_NE(log.find("Retrying S3"), std::string::npos) << log;
  for (const std::string& secret : {keys.secret_key, keys.session_token}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    for (const S3Error& error : errors) {
      EXPECT_EQ(error.GetMessage().find(secret), std::string::npos) << error.GetMessage();
      EXPECT_EQ(error.GetExceptionName().find(secret), std::string::npos);
    }
  }
  // Both strings are parts of the Authorization header of a signed request, so this also covers a
  // log line that prints the request headers.
  EXPECT_EQ(log.find("Signature="), std::string::npos);
  EXPECT_EQ(log.find("AWS4-HMAC-SHA256"), std::string::npos);
}

}  // namespace
}  // namespace s3_client_fault_test
}  // namespace aws
