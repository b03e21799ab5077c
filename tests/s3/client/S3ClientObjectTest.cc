// The object and multipart requests against a signature-checking local S3
// store, in path style (an IP endpoint) and in virtual-host style (through
// "localhost"), and their refusals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/toolkit/StringTk.h"
#include "s3/client/ClientFixtures.h"
#include "s3/client/Hashing.h"
#include "s3/client/LocalResponder.h"
#include "s3/client/S3Client.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace aws {
namespace s3_client_object_test {
namespace {

using testing_support::ClosedPort;
using testing_support::HttpConfig;
using testing_support::Pattern;

// In virtual-host style the bucket becomes part of the host name, so this has to remain a valid
// host label.
constexpr char kBucket[] = "lorm-data";

// The digest as 32 hex digits. In quotes, this is the ETag the store gives an object stored by a
// single put, which lets the tests compute the expected ETag themselves.
std::string Md5Hex(std::string_view data) {
  std::string hex;
  StringTk::GetMD5(hex, data.data(), data.size());
  return hex;
}

// The ETag S3 gives a multipart object: the MD5 of the parts' MD5 digests,
// a dash and the part count, quoted.
std::string MultipartETag(const std::vector<std::string>& parts) {
  std::string digests;
  for (const std::string& part : parts) {
    std::string hex = Md5Hex(part);
    // Two hex digits become one byte, "ff" for example 255, so each part adds 16 raw bytes. The
    // outer MD5 is taken over these bytes; hashing the hex text would give a different ETag.
    for (size_t i = 0; i < hex.size(); i += 2) digests += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return "\"" + Md5Hex(digests) + "-" + std::to_string(parts.size()) + "\"";
}

// Runs each test once per addressing style: the parameter is false for path style and true for
// virtual-host style. Both runs share one store and one bucket, so keys have to go through Key()
// to stay apart.
class S3ObjectTest : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { moto_ = std::make_unique<MotoServer>(std::vector<std::string>{kBucket}); }
  static void TearDownTestSuite() { moto_.reset(); }
  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  bool VirtualHost() const { return GetParam(); }
  // The endpoint and the flag given to the client have to match: a bucket can be put in front of a
  // name such as localhost, but not in front of an IP address.
  std::string StoreEndpoint() const { return VirtualHost() ? moto_->HostEndpoint() : moto_->Endpoint(); }

  std::unique_ptr<S3Client> Client(Credentials credentials) const {
    return std::make_unique<S3Client>(std::move(credentials), HttpConfig(StoreEndpoint()), PayloadSigning::kNever,
                                      VirtualHost());
  }
  std::unique_ptr<S3Client> Client() const { return Client({moto_->AccessKey(), moto_->SecretKey(), ""}); }
  // Keys of one test case, apart from the other style's.
  std::string Key(const std::string& name) const { return (VirtualHost() ? "vhost/" : "path/") + name; }

  static std::unique_ptr<MotoServer> moto_;
};
std::unique_ptr<MotoServer> S3ObjectTest::moto_;

TEST_P(S3ObjectTest, EveryObjectRequestRoundTrips) {
  auto client = Client();
  const std::string key = Key("round/trip");
  const std::string data = Pattern(0, 100000);
  PutObjectOutcome put = client->PutObject({kBucket, key, RequestBody::FromMemory(data), "text/plain",
                                            {{"lorm-old-etag-eid", "abc-7"}, {"colour", "blue"}}});
  ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();
  EXPECT_EQ(put.GetResult().etag, "\"" + Md5Hex(data) + "\"");

  HeadObjectOutcome head = client->HeadObject({kBucket, key});
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().content_length, data.size());
  EXPECT_EQ(head.GetResult().etag, put.GetResult().etag);
  // The maps have to be equal, so the names come back without their header prefix and no other
  // response header may turn up among them.
  EXPECT_EQ(head.GetResult().metadata, (Metadata{{"lorm-old-etag-eid", "abc-7"}, {"colour", "blue"}}));
  // Stores keep whole seconds; the time is this century's.
  EXPECT_GT(head.GetResult().last_modified_ms, 1'600'000'000'000);
  EXPECT_EQ(head.GetResult().last_modified_ms % 1000, 0);

  // The whole object into a buffer of exactly its size.
  std::string buffer(data.size(), '\0');
  // The buffer has no spare byte, so the sink must accept a body that fills it completely and must
  // not add a terminator.
  GetObjectOutcome whole = client->GetObject({kBucket, key, "", "", ResponseSink::ToBuffer(buffer.data(), buffer.size())});
  ASSERT_TRUE(whole.IsSuccess()) << whole.GetError().GetMessage();
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(whole.GetResult().content_length, data.size());
  EXPECT_EQ(whole.GetResult().etag, put.GetResult().etag);
  EXPECT_EQ(whole.GetResult().last_modified_ms, head.GetResult().last_modified_ms);
  EXPECT_EQ(whole.GetResult().metadata.at("lorm-old-etag-eid"), "abc-7");
  EXPECT_GT(whole.GetResult().first_byte_us, 0);
  // Both times belong to the same request: the first byte cannot arrive after the whole answer has
  // been taken.
  EXPECT_LE(whole.GetResult().first_byte_us, whole.GetResult().total_us);

  // A range into a file at an offset; the file keeps its other bytes.
  TempDir dir;
  // The range 1000-1099 includes both ends and so holds 100 bytes. Written at offset 100 of a
  // 300-byte file, they leave 100 "x" on each side, which would show a write that starts too early
  // or runs too long.
  std::string path = dir.Write("local", std::string(300, 'x'));
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The ETag is sent as a condition, and since it is the object's current one the store answers
  // normally; the refusal for an outdated one is checked in S3ErrorsTest.
  GetObjectOutcome range = client->GetObject(
      {kBucket, key, "bytes=1000-1099", put.GetResult().etag, ResponseSink::ToFile(fd, 100)});
  close(fd);
  ASSERT_TRUE(range.IsSuccess()) << range.GetError().GetMessage();
  EXPECT_EQ(range.GetResult().content_length, 100u);
  EXPECT_EQ(ReadWholeFile(path), std::string(100, 'x') + data.substr(1000, 100) + std::string(100, 'x'));

  // A file range as the body of another object.
  std::string source = dir.Write("source", data);
  // The body is given by offset and length: 5000 bytes from offset 10, so neither the start nor
  // the end of the file is sent.
  PutObjectOutcome from_file = client->PutObject({kBucket, Key("round/from-file"), RequestBody::FromFile(source, 10, 5000)});
  ASSERT_TRUE(from_file.IsSuccess()) << from_file.GetError().GetMessage();
  EXPECT_EQ(from_file.GetResult().etag, "\"" + Md5Hex(data.substr(10, 5000)) + "\"");

  ListObjectsOutcome list = client->ListObjects({kBucket, Key("round/"), "", 100});
  ASSERT_TRUE(list.IsSuccess()) << list.GetError().GetMessage();
  // Listings are sorted by key, so "from-file" comes before "trip" although it was stored later.
  ASSERT_EQ(list.GetResult().contents.size(), 2u);
  EXPECT_EQ(list.GetResult().contents[0].key, Key("round/from-file"));
  EXPECT_EQ(list.GetResult().contents[0].size, 5000u);
  EXPECT_EQ(list.GetResult().contents[1].key, key);
  EXPECT_EQ(list.GetResult().contents[1].etag, put.GetResult().etag);
  EXPECT_EQ(list.GetResult().contents[1].last_modified_ms, head.GetResult().last_modified_ms);
  EXPECT_FALSE(list.GetResult().is_truncated);

  for (const std::string& name : {key, Key("round/from-file")})
    ASSERT_TRUE(client->DeleteObject({kBucket, name}).IsSuccess());
  HeadObjectOutcome gone = client->HeadObject({kBucket, key});
  ASSERT_FALSE(gone.IsSuccess());
  // The answer to a HEAD has no body and so no error code. The client knows only the 404 and
  // reports kResourceNotFound, where a GET of a missing key gives kNoSuchKey.
  EXPECT_EQ(gone.GetError().GetErrorType(), S3Errors::kResourceNotFound);
}

TEST_P(S3ObjectTest, MultipartUploadOfThreePartsCompletesWithTheStoresETag) {
  auto client = Client();
  const std::string key = Key("multi/object");
  // Every part but the last must hold at least 5 MiB.
  const std::vector<std::string> parts = {Pattern(0, 5 << 20), Pattern(5 << 20, 5 << 20), Pattern(10 << 20, 1234)};
  CreateMultipartUploadOutcome created =
      client->CreateMultipartUpload({kBucket, key, "text/plain", {{"lorm-old-etag-eid", "etag-eid-1"}}});
  ASSERT_TRUE(created.IsSuccess()) << created.GetError().GetMessage();
  // A reference into the outcome, which therefore has to stay alive and unchanged until the upload
  // is completed.
  const std::string& upload_id = created.GetResult().upload_id;
  ASSERT_FALSE(upload_id.empty());

  std::vector<CompletedPart> completed;
  for (size_t i = 0; i < parts.size(); i++) {
    // Part numbers start at 1, not at 0.
    int number = static_cast<int>(i) + 1;
    UploadPartOutcome part =
        client->UploadPart({kBucket, key, number, upload_id, RequestBody::FromMemory(parts[i]), Md5Base64(parts[i])});
    ASSERT_TRUE(part.IsSuccess()) << part.GetError().GetMessage();
    EXPECT_EQ(part.GetResult().etag, "\"" + Md5Hex(parts[i]) + "\"");
    // The completion names each part by its number and the ETag the store returned for it, in
    // ascending order, so both are kept as the parts go up.
    completed.push_back({number, part.GetResult().etag});
  }
  CompleteMultipartUploadOutcome done = client->CompleteMultipartUpload({kBucket, key, upload_id, completed});
  ASSERT_TRUE(done.IsSuccess()) << done.GetError().GetMessage();
  EXPECT_EQ(done.GetResult().etag, MultipartETag(parts));

  HeadObjectOutcome head = client->HeadObject({kBucket, key});
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().etag, done.GetResult().etag);
  // The metadata was given when the upload was created; neither the parts nor the completion
  // repeat it.
  EXPECT_EQ(head.GetResult().metadata.at("lorm-old-etag-eid"), "etag-eid-1");
  EXPECT_EQ(head.GetResult().content_length, (10u << 20) + 1234);

  std::string tail(1234, '\0');
  // 10485760 is 2 * 5242880, the first byte of the third part. The range has no end, so it yields
  // the remaining 1234 bytes and shows that the parts were joined in order.
  ASSERT_TRUE(client->GetObject({kBucket, key, "bytes=10485760-", "", ResponseSink::ToBuffer(tail.data(), tail.size())})
                  .IsSuccess());
  EXPECT_EQ(tail, parts[2]);

  // An aborted upload is gone.
  const std::string dropped = Key("multi/aborted");
  CreateMultipartUploadOutcome second = client->CreateMultipartUpload({kBucket, dropped});
  ASSERT_TRUE(second.IsSuccess());
  ASSERT_TRUE(client->AbortMultipartUpload({kBucket, dropped, second.GetResult().upload_id}).IsSuccess());
  // The first abort ended the upload, so its id is no longer known and a second abort is an error,
  // not a silent success. Code that may abort twice has to expect kNoSuchUpload.
  AbortMultipartUploadOutcome again = client->AbortMultipartUpload({kBucket, dropped, second.GetResult().upload_id});
  ASSERT_FALSE(again.IsSuccess());
  EXPECT_EQ(again.GetError().GetErrorType(), S3Errors::kNoSuchUpload) << again.GetError().GetExceptionName();
}

TEST_P(S3ObjectTest, KeysComeBackAsTheyWerePut) {
  auto client = Client();
  // These names break when a key is escaped wrongly or treated as an ordinary path: a space, plus
  // or percent sign can be escaped twice or decoded differently, "?" and "#" would end the path,
  // and path clean-up would turn "a/../b" into "b" and "a//b" into "a/b". The signature covers the
  // path too, so client and store have to agree on every byte.
  const std::vector<std::string> names = {"with space", "a+b", "100%", "tilde~x", "\xc3\xbc-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87",
                                          "a//b", "a/./b", "a/../b", "q?x=1&y", "hash#frag"};
  std::set<std::string> put_keys;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string key = Key("keys/" + name);
    const std::string data = "data of " + name;
    ASSERT_TRUE(client->PutObject({kBucket, key, RequestBody::FromString(data)}).IsSuccess());
    std::string buffer(data.size(), '\0');
    GetObjectOutcome get = client->GetObject({kBucket, key, "", "", ResponseSink::ToBuffer(buffer.data(), buffer.size())});
    ASSERT_TRUE(get.IsSuccess()) << get.GetError().GetMessage();
    EXPECT_EQ(buffer, data);
    put_keys.insert(key);
  }
  // A put and a get that changed a key in the same way would still match each other: "a//b" stored
  // and read as "a/b" passes the loop. The listing shows the names the store really holds, so this
  // comparison finds such a change, and also two names that fell together into one.
  ListObjectsOutcome list = client->ListObjects({kBucket, Key("keys/"), "", 1000});
  ASSERT_TRUE(list.IsSuccess()) << list.GetError().GetMessage();
  std::set<std::string> listed;
  for (const ListedObject& object : list.GetResult().contents) listed.insert(object.key);
  EXPECT_EQ(listed, put_keys);
}

TEST_P(S3ObjectTest, ListObjectsPagesThroughTruncatedListings) {
  auto client = Client();
  std::vector<std::string> keys;
  for (int i = 0; i < 5; i++) {
    keys.push_back(Key("pages/k" + std::to_string(i)));
    ASSERT_TRUE(client->PutObject({kBucket, keys.back(), RequestBody::FromString("x")}).IsSuccess());
  }
  std::vector<std::string> seen;
  std::string marker;
  // Five keys in pages of two take three requests, with 2, 2 and 1 keys, and the third is not
  // truncated. The limit of ten ends the loop if a marker never moves the listing on.
  for (int page = 0; page < 10; page++) {
    // The marker is empty for the first page and starts the listing at the beginning of the
    // prefix.
    ListObjectsOutcome list = client->ListObjects({kBucket, Key("pages/"), marker, 2});
    ASSERT_TRUE(list.IsSuccess()) << list.GetError().GetMessage();
    const ListObjectsResult& result = list.GetResult();
    ASSERT_LE(result.contents.size(), 2u);
    for (const ListedObject& object : result.contents) seen.push_back(object.key);
    if (!result.is_truncated) break;
    // The store names where the next page starts, in a form of its own.
    ASSERT_FALSE(result.next_marker.empty());
    marker = result.next_marker;
  }
  // Comparing the vectors also checks the order, and that no key is skipped or repeated where one
  // page ends and the next begins.
  EXPECT_EQ(seen, keys);
}

// The suffix names the style in the test's name, so a failure shows which of the two runs it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Addressing, S3ObjectTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "VirtualHost" : "PathStyle"; });

// Covers requests that the store or the connection refuses. The clients differ only in their
// credentials, so the fixture takes these as arguments and keeps to path style.
class S3ErrorsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { moto_ = std::make_unique<MotoServer>(std::vector<std::string>{kBucket}); }
  static void TearDownTestSuite() { moto_.reset(); }
  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  static S3Client Client(const std::string& access, const std::string& secret, const std::string& token = "") {
    return S3Client({access, secret, token}, HttpConfig(moto_->Endpoint()), PayloadSigning::kNever, false);
  }

  static std::unique_ptr<MotoServer> moto_;
};
std::unique_ptr<MotoServer> S3ErrorsTest::moto_;

TEST_F(S3ErrorsTest, TheStoresRefusalsArriveWithTheirTypes) {
  S3Client good = Client(moto_->AccessKey(), moto_->SecretKey());
  ASSERT_TRUE(good.PutObject({kBucket, "errors/object", RequestBody::FromString("0123456789")}).IsSuccess());
  PutObjectOutcome first = good.PutObject({kBucket, "errors/changed", RequestBody::FromString("first")});
  ASSERT_TRUE(first.IsSuccess());
  // Storing other data under the same key changes its ETag, so the one kept in "first" is now
  // outdated and serves as a condition that fails.
  ASSERT_TRUE(good.PutObject({kBucket, "errors/changed", RequestBody::FromString("second")}).IsSuccess());
  S3Client wrong_secret = Client(moto_->AccessKey(), moto_->SecretKey() + "x");
  S3Client unknown_key = Client("AKIAUNKNOWNKEY000000", moto_->SecretKey());
  // Nothing listens on this port, so the connection itself fails and no store is involved.
  S3Client closed({"key", "secret", ""}, HttpConfig("127.0.0.1:" + std::to_string(ClosedPort())),
                  PayloadSigning::kNever, false);

  char buffer[64];
  // All these GETs share one buffer, since only their errors matter. The range and the condition
  // are left empty unless a case needs them.
  auto get = [&](const S3Client& client, const std::string& key, const std::string& range = "",
                 const std::string& if_match = "") {
    return client.GetObject({kBucket, key, range, if_match, ResponseSink::ToBuffer(buffer, sizeof buffer)}).GetError();
  };
  struct Case {
    const char* name;
    // Held by value: the requests run while the table is built, and the loop afterwards only
    // compares their results.
    S3Error error;
    S3Errors type;
    int status;
    std::string code;  // "" when the answer has none (a bodiless HEAD)
    bool retryable;
  };
  // The same cause looks different by method: a wrong secret gives SignatureDoesNotMatch on a GET,
  // but only kAccessDenied on a HEAD, whose answer has no body to name the reason. The 416 and 412
  // answers have no type of their own, so callers have to tell them apart by status or name. Only
  // the failed connection is retryable.
  const Case cases[] = {
      {"GET of a missing key", get(good, "errors/missing"), S3Errors::kNoSuchKey, 404, "NoSuchKey", false},
      {"HEAD of a missing key", good.HeadObject({kBucket, "errors/missing"}).GetError(), S3Errors::kResourceNotFound,
       404, "", false},
      {"range past the end", get(good, "errors/object", "bytes=100-200"), S3Errors::kUnknown, 416, "InvalidRange",
       false},
      {"If-Match on a changed object", get(good, "errors/changed", "", first.GetResult().etag), S3Errors::kUnknown, 412,
       "PreconditionFailed", false},
      {"abort of an unknown upload id", good.AbortMultipartUpload({kBucket, "errors/object", "no-such-upload"}).GetError(),
       S3Errors::kNoSuchUpload, 404, "NoSuchUpload", false},
      {"GET with a wrong secret", get(wrong_secret, "errors/object"), S3Errors::kSignatureDoesNotMatch, 403,
       "SignatureDoesNotMatch", false},
      {"GET with an unknown key", get(unknown_key, "errors/object"), S3Errors::kInvalidAccessKeyId, 403,
       "InvalidAccessKeyId", false},
      {"HEAD with a wrong secret", wrong_secret.HeadObject({kBucket, "errors/object"}).GetError(),
       S3Errors::kAccessDenied, 403, "", false},
      {"HEAD with an unknown key", unknown_key.HeadObject({kBucket, "errors/object"}).GetError(),
       S3Errors::kAccessDenied, 403, "", false},
      {"closed port", closed.HeadObject({kBucket, "errors/object"}).GetError(), S3Errors::kNetworkConnection, 0,
       "NetworkConnection", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.GetErrorType(), c.type) << c.error.GetExceptionName() << ": " << c.error.GetMessage();
    EXPECT_EQ(c.error.GetResponseCode(), c.status);
    // A HEAD that was refused has no code to compare, so only its type and status are checked.
    if (!c.code.empty()) {
      EXPECT_EQ(c.error.GetExceptionName(), c.code);
    }
    EXPECT_EQ(c.error.ShouldRetry(), c.retryable);
    // The wrong secret above contains the real one, so this would find either of them in a
    // message.
    EXPECT_EQ(c.error.GetMessage().find(moto_->SecretKey()), std::string::npos);
  }
}

TEST_F(S3ErrorsTest, TemporaryKeysSignWithTheirToken) {
  MotoServer::TemporaryKeys keys;
  std::string why;
  ASSERT_TRUE(moto_->AssumeRole(keys, why)) << why;
  S3Client temporary = Client(keys.access_key, keys.secret_key, keys.session_token);
  ASSERT_TRUE(temporary.PutObject({kBucket, "sts/object", RequestBody::FromString("temporary")}).IsSuccess());
  char buffer[16];
  // The same keys have to work for reading as well as writing, each request being signed together
  // with the session token.
  GetObjectOutcome get = temporary.GetObject({kBucket, "sts/object", "", "", ResponseSink::ToBuffer(buffer, sizeof buffer)});
  ASSERT_TRUE(get.IsSuccess()) << get.GetError().GetMessage();
  EXPECT_EQ(std::string(buffer, get.GetResult().content_length), "temporary");

  // The same key pair without its token. The store does not accept a temporary key by itself and
  // answers as if the key id were unknown, so a lost token shows up as kInvalidAccessKeyId, not as
  // a wrong signature.
  S3Client without_token = Client(keys.access_key, keys.secret_key);
  GetObjectOutcome refused =
      without_token.GetObject({kBucket, "sts/object", "", "", ResponseSink::ToBuffer(buffer, sizeof buffer)});
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetErrorType(), S3Errors::kInvalidAccessKeyId);
  for (const std::string& secret : {keys.secret_key, keys.session_token})
    EXPECT_EQ(refused.GetError().GetMessage().find(secret), std::string::npos);
}

TEST(S3ClientHttpsTest, VerifiesTheStoreWithTheConfiguredCaFileOnly) {
  TempDir dir;
  TestCertificates certificates(dir.Path());
  ASSERT_TRUE(certificates.Ok()) << certificates.Error();
  // The store gets its own certificate and key, and the client below is given the CA file to check
  // them against.
  MotoServer moto({kBucket}, {certificates.CertFile(), certificates.KeyFile(), certificates.CaFile()});
  ASSERT_TRUE(moto.Ok()) << moto.Error();

  // Verification also compares the host name in the endpoint with the certificate, so the client
  // connects by name here.
  ClientConfiguration config = HttpConfig(moto.HostEndpoint());
  config.scheme = Scheme::kHttps;
  config.ca_file = certificates.CaFile();
  S3Client trusting({moto.AccessKey(), moto.SecretKey(), ""}, config, PayloadSigning::kNever, false);
  const std::string data = Pattern(7, 4096);
  ASSERT_TRUE(trusting.PutObject({kBucket, "tls/object", RequestBody::FromMemory(data)}).IsSuccess());
  std::string buffer(data.size(), '\0');
  GetObjectOutcome get = trusting.GetObject({kBucket, "tls/object", "", "", ResponseSink::ToBuffer(buffer.data(), buffer.size())});
  ASSERT_TRUE(get.IsSuccess()) << get.GetError().GetMessage();
  EXPECT_EQ(buffer, data);

  // Without the CA file the system's trust store does not know the store.
  config.ca_file.clear();
  S3Client untrusting({moto.AccessKey(), moto.SecretKey(), ""}, config, PayloadSigning::kNever, false);
  HeadObjectOutcome refused = untrusting.HeadObject({kBucket, "tls/object"});
  ASSERT_FALSE(refused.IsSuccess());
  // The handshake fails before any HTTP request is made, so the error is of the same type as a
  // failed connection, not a refusal by the store.
  EXPECT_EQ(refused.GetError().GetErrorType(), S3Errors::kNetworkConnection);
}

// Requests that cannot be made right fail before anything is sent.
TEST(S3ClientRefusalTest, BadInputFailsUnsent) {
  // Stands in for the store and records what reaches it, so that the test can show that nothing
  // was sent.
  LocalResponder responder;
  S3Client client({"key", "secret", ""}, HttpConfig(responder.Endpoint()), PayloadSigning::kNever, false);
  // An endpoint is a host with an optional port; the path after the port makes this one invalid.
  S3Client malformed({"key", "secret", ""}, HttpConfig("store:9000/path"), PayloadSigning::kNever, false);
  char buffer[8];
  // A valid sink, so that in the cases using it only the one bad field can cause the failure.
  const ResponseSink sink = ResponseSink::ToBuffer(buffer, sizeof buffer);
  struct Case {
    const char* name;
    S3Error error;
    std::string code;
  };
  // Each request has one fault, and the expected name tells which check caught it. The line breaks
  // matter because one inside a header value would end that header and begin another, such as "X:
  // y". A GET that names only bucket and key has no place to put the body, so it counts as a
  // missing parameter.
  const Case cases[] = {
      {"empty bucket", client.PutObject({"", "key", RequestBody::FromString("x")}).GetError(), "InvalidBucketName"},
      {"empty key", client.DeleteObject({"bucket", ""}).GetError(), "MissingParameter"},
      {"empty key of a get", client.GetObject({"bucket", "", "", "", sink}).GetError(), "MissingParameter"},
      {"empty upload id of an abort", client.AbortMultipartUpload({"bucket", "key", ""}).GetError(), "MissingParameter"},
      {"empty upload id of a part", client.UploadPart({"bucket", "key", 1, "", RequestBody::FromString("x")}).GetError(),
       "MissingParameter"},
      {"get without a sink", client.GetObject({"bucket", "key"}).GetError(), "MissingParameter"},
      {"metadata with a line break",
       client.PutObject({"bucket", "key", RequestBody::FromString("x"), "", {{"note", "a\r\nX-Injected: 1"}}}).GetError(),
       "InvalidHeader"},
      {"range with a line break", client.GetObject({"bucket", "key", "bytes=0-1\nX: y", "", sink}).GetError(),
       "InvalidHeader"},
      {"malformed endpoint", malformed.HeadObject({"bucket", "key"}).GetError(), "InvalidEndpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.GetExceptionName(), c.code) << c.error.GetMessage();
    // A code of 0 means that there was no answer, so the error was made by the client itself.
    EXPECT_EQ(c.error.GetResponseCode(), 0);
  }
  // The names alone would not rule out that a request went out first. The client with the
  // malformed endpoint does not point at this responder, so for that case the error name and the
  // code of 0 are what is checked.
  EXPECT_TRUE(responder.Requests().empty());
}

}  // namespace
}  // namespace s3_client_object_test
}  // namespace aws
