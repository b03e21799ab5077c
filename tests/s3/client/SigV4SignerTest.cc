#include "s3/client/SigV4Signer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "s3/client/Hashing.h"

namespace aws {
namespace {

using std::chrono::system_clock;

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

system_clock::time_point At(int64_t unix_seconds) { return system_clock::time_point(std::chrono::seconds(unix_seconds)); }

SigV4Signer::Clock Pinned(system_clock::time_point when) {
  return [when] { return when; };
}

// 2013-05-24T00:00:00Z, the time of the published S3 examples.
constexpr int64_t kS3ExampleTime = 1369353600;
const Credentials kS3ExampleKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

TEST(SigV4SignerTest, PublishedGetVanillaVector) {
  // The generic suite's "get-vanilla": no payload-hash header, so it signs
  // exactly the two headers given.
  SigV4Signer signer({"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""}, "us-east-1", "service");
  HttpRequest request;
  request.method = HttpMethod::kGet;
  request.host = "example.amazonaws.com";
  request.path = "/";
  request.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};

  SigV4Signature signature = signer.Compute(request, Sha256Hex(""), "20150830T123600Z");
  EXPECT_EQ(signature.canonical_request,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + kEmptyHash);
  EXPECT_EQ(signature.string_to_sign,
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  EXPECT_EQ(signature.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// The published S3 examples, signed through Sign() as the client signs:
// Sign adds Host, x-amz-date and the payload hash itself.
TEST(SigV4SignerTest, PublishedS3Vectors) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    HttpHeaders headers;
    std::string signed_headers;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"get object with range", "/test.txt", {}, {{"Range", "bytes=0-9"}},
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"list objects, query out of order", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {},
       "host;x-amz-content-sha256;x-amz-date", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"sub-resource with empty value", "/", {{"lifecycle", ""}}, {}, "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
  };
  SigV4Signer signer(kS3ExampleKeys, "us-east-1", "s3", Pinned(At(kS3ExampleTime)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.host = "examplebucket.s3.amazonaws.com";
    request.path = c.path;
    request.query = c.query;
    request.headers = c.headers;
    signer.Sign(request, true);
    ASSERT_NE(request.Header("authorization"), nullptr);
    EXPECT_EQ(*request.Header("authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, SignedHeaders=" +
                  c.signed_headers + ", Signature=" + c.signature);
    EXPECT_EQ(*request.Header("x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(*request.Header("x-amz-content-sha256"), kEmptyHash);
    EXPECT_EQ(*request.Header("host"), "examplebucket.s3.amazonaws.com");
  }
}

TEST(SigV4SignerTest, PayloadHashFollowsTheSigningChoice) {
  SigV4Signer signer(kS3ExampleKeys, "us-east-1", "s3", Pinned(At(kS3ExampleTime)));
  HttpRequest request;
  request.host = "h";
  request.body = RequestBody::FromString("abc");
  signer.Sign(request, true);
  EXPECT_EQ(*request.Header("x-amz-content-sha256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  signer.Sign(request, false);
  EXPECT_EQ(*request.Header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  // The canonical request ends in the payload hash the header carries.
  SigV4Signature signature = signer.Compute(request, kUnsignedPayload, "20130524T000000Z");
  EXPECT_TRUE(signature.canonical_request.ends_with("\nUNSIGNED-PAYLOAD"));
}

TEST(SigV4SignerTest, SignsPayloadOverHttpWhateverThePolicy) {
  struct Case {
    PayloadSigning signing;
    Scheme scheme;
    bool signs;
  };
  const Case cases[] = {
      {PayloadSigning::kNever, Scheme::kHttps, false},
      {PayloadSigning::kNever, Scheme::kHttp, true},
      {PayloadSigning::kAlways, Scheme::kHttps, true},
      {PayloadSigning::kAlways, Scheme::kHttp, true},
      {PayloadSigning::kRequestDependent, Scheme::kHttps, true},
      {PayloadSigning::kRequestDependent, Scheme::kHttp, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SignsPayload(c.signing, c.scheme), c.signs)
        << static_cast<int>(c.signing) << " over " << (c.scheme == Scheme::kHttp ? "http" : "https");
}

TEST(SigV4SignerTest, SessionTokenIsSentAndSignedAndNoTextHoldsTheSecret) {
  Credentials with_token = kS3ExampleKeys;
  with_token.session_token = "token/with+odd=chars";
  SigV4Signer plain(kS3ExampleKeys, "us-east-1", "s3", Pinned(At(kS3ExampleTime)));
  SigV4Signer temporary(with_token, "us-east-1", "s3", Pinned(At(kS3ExampleTime)));

  HttpRequest without;
  without.host = "examplebucket.s3.amazonaws.com";
  plain.Sign(without, true);
  EXPECT_EQ(without.Header("x-amz-security-token"), nullptr);

  HttpRequest with;
  with.host = "examplebucket.s3.amazonaws.com";
  temporary.Sign(with, true);
  ASSERT_NE(with.Header("x-amz-security-token"), nullptr);
  EXPECT_EQ(*with.Header("x-amz-security-token"), "token/with+odd=chars");
  EXPECT_NE(with.Header("authorization")->find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                               "x-amz-security-token,"),
            std::string::npos)
      << *with.Header("authorization");
  EXPECT_NE(*with.Header("authorization"), *without.Header("authorization"));

  SigV4Signature texts = temporary.Compute(with, kEmptyHash, "20130524T000000Z");
  for (const std::string* text : {&texts.canonical_request, &texts.string_to_sign, &texts.authorization})
    EXPECT_EQ(text->find(kS3ExampleKeys.secret_key), std::string::npos) << *text;
  for (const auto& [name, value] : with.headers) EXPECT_EQ(value.find(kS3ExampleKeys.secret_key), std::string::npos);
}

TEST(SigV4SignerTest, SigningAgainReplacesTheSigningHeaders) {
  // A retried request is signed again; stale copies of the signing headers,
  // in any case, must not survive next to the new ones.
  SigV4Signer signer(kS3ExampleKeys, "us-east-1", "s3", Pinned(At(kS3ExampleTime)));
  HttpRequest request;
  request.host = "examplebucket.s3.amazonaws.com";
  request.path = "/test.txt";
  request.headers = {{"Range", "bytes=0-9"},
                     {"Authorization", "stale"},
                     {"X-Amz-Date", "19990101T000000Z"},
                     {"Host", "elsewhere"}};
  signer.Sign(request, true);
  signer.Sign(request, true);
  int authorizations = 0, dates = 0, hosts = 0;
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    authorizations += lower == "authorization";
    dates += lower == "x-amz-date";
    hosts += lower == "host";
  }
  EXPECT_EQ(authorizations, 1);
  EXPECT_EQ(dates, 1);
  EXPECT_EQ(hosts, 1);
  EXPECT_TRUE(request.Header("authorization")->ends_with(
      "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
}

// One signer keeps the signing key of the day it last signed for; its
// signatures must still be those of a signer made afresh at each time: over
// midnight, back to the day before (a clock set back), and when threads sign
// across a day's change at once.
TEST(SigV4SignerTest, SignaturesAcrossDaysMatchAFreshSigner) {
  auto now = std::make_shared<std::atomic<int64_t>>(kS3ExampleTime - 1);
  SigV4Signer kept(kS3ExampleKeys, "us-east-1", "s3", [now] { return At(now->load()); });
  auto sign = [](const SigV4Signer& signer) {
    HttpRequest request;
    request.host = "examplebucket.s3.amazonaws.com";
    request.path = "/test.txt";
    signer.Sign(request, true);
    return *request.Header("authorization");
  };
  auto fresh = [&sign](int64_t when) {
    return sign(SigV4Signer(kS3ExampleKeys, "us-east-1", "s3", Pinned(At(when))));
  };
  // 23:59:59 of one day, the next day's midnight and noon, the day before,
  // and a day in another year.
  for (int64_t when : {kS3ExampleTime - 1, kS3ExampleTime, kS3ExampleTime + 43200, kS3ExampleTime - 1,
                       kS3ExampleTime + 86400 * 365}) {
    SCOPED_TRACE(when);
    now->store(when);
    EXPECT_EQ(sign(kept), fresh(when));
  }

  const std::string before = fresh(kS3ExampleTime - 1);
  const std::string after = fresh(kS3ExampleTime);
  ASSERT_NE(before, after);
  now->store(kS3ExampleTime - 1);
  std::atomic<bool> flipped{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        // The time is read again by the signer; a signature matches one of
        // the two days, never a mix of them.
        std::string text = sign(kept);
        if (text != before && text != after) wrong++;
        if (i == 100 && !flipped.exchange(true)) now->store(kS3ExampleTime);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sign(kept), after);
}

TEST(SigV4SignerTest, CanonicalHeadersTrimFoldMergeAndSort) {
  CanonicalHeaders canonical = Canonicalize({{"X-Zeta", "  last  "},
                                             {"Content-Type", "text/plain;   charset=utf-8"},
                                             {"x-amz-meta-list", "a"},
                                             {"X-AMZ-META-LIST", " b\t c "},
                                             {"Host", "h:9000"}});
  EXPECT_EQ(canonical.block,
            "content-type:text/plain; charset=utf-8\n"
            "host:h:9000\n"
            "x-amz-meta-list:a,b c\n"
            "x-zeta:last\n");
  EXPECT_EQ(canonical.signed_names, "content-type;host;x-amz-meta-list;x-zeta");
}

TEST(SigV4SignerTest, UriEncodingAndCanonicalQuery) {
  struct Case {
    std::string text;
    bool keep_slash;
    std::string encoded;
  };
  const Case cases[] = {
      {"/bucket/a b/c", true, "/bucket/a%20b/c"},
      {"a/b", false, "a%2Fb"},
      {"AZaz09-_.~", false, "AZaz09-_.~"},
      {"+=&?#%", true, "%2B%3D%26%3F%23%25"},
      {"\xC3\xA9", true, "%C3%A9"},
      {std::string("\0\n", 2), true, "%00%0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(UriEncode(c.text, c.keep_slash), c.encoded) << c.text;

  // Sorted by the encoded name, then the value; values are encoded with '/'.
  EXPECT_EQ(CanonicalQuery({{"prefix", "a/b c"}, {"delimiter", "/"}, {"key", "2"}, {"key", "1"}, {"Key", ""}}),
            "Key=&delimiter=%2F&key=1&key=2&prefix=a%2Fb%20c");
}

TEST(SigV4SignerTest, AmzDateIsUtc) {
  EXPECT_EQ(AmzDate(At(kS3ExampleTime)), "20130524T000000Z");
  EXPECT_EQ(AmzDate(At(1440938160)), "20150830T123600Z");
}

}  // namespace
}  // namespace aws
