/*
 * Checks how endpoint text becomes an Endpoint and how a bucket is then placed in a request
 * address. The first two tests run ParseEndpoint over tables of accepted and refused texts. The
 * third hands a parsed result on to AddressBucket and compares the host and path that come back.
 * Rows share no state, so one can be added without touching the loops.
 */
#include "s3/client/Endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace aws {
namespace {

TEST(EndpointTest, ParsesHostPortAndSchemePrefix) {
  struct Case {
    std::string text;
    Scheme default_scheme;
    Scheme scheme;
    std::string host;
    // Kept as text, and empty when the endpoint names no port; the port implied by the scheme is
    // not filled in.
    std::string port;
    // True for dotted IPv4 and for bracketed IPv6, whose brackets stay part of the host.
    bool is_ip;
  };
  const Case cases[] = {
      {"s3.example.net", Scheme::kHttps, Scheme::kHttps, "s3.example.net", "", false},
      {"s3.example.net:9000", Scheme::kHttp, Scheme::kHttp, "s3.example.net", "9000", false},
      {"http://store:80", Scheme::kHttps, Scheme::kHttp, "store", "80", false},
      {"HTTPS://store/", Scheme::kHttp, Scheme::kHttps, "store", "", false},
      {"10.1.2.3:9000", Scheme::kHttps, Scheme::kHttps, "10.1.2.3", "9000", true},
      {"[::1]:9000", Scheme::kHttps, Scheme::kHttps, "[::1]", "9000", true},
      {"[fe80::1]", Scheme::kHttps, Scheme::kHttps, "[fe80::1]", "", true},
      {"my_store.local:65535", Scheme::kHttps, Scheme::kHttps, "my_store.local", "65535", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome<Endpoint> parsed = ParseEndpoint(c.text, c.default_scheme);
    // A failed parse has to end the test here, since the lines below read the result.
    ASSERT_TRUE(parsed.IsSuccess()) << parsed.GetError().GetMessage();
    EXPECT_EQ(parsed.GetResult().scheme, c.scheme);
    EXPECT_EQ(parsed.GetResult().host, c.host);
    EXPECT_EQ(parsed.GetResult().port, c.port);
    EXPECT_EQ(parsed.GetResult().is_ip_address, c.is_ip);
  }
}

TEST(EndpointTest, RefusesWhatIsNoHostAndPort) {
  // Anything past host[:port] would change where requests go (user info,
  // paths) or break the request line (spaces, line breaks).
  const std::string cases[] = {"",
                               "http://",
                               "/",
                               "store/path",
                               "user:pass@store",
                               "store:",
                               "store:0",
                               "store:65536",
                               "store:9000x",
                               "store:1:2",
                               ":9000",
                               "[::1",
                               "[::1]x",
                               "[not-v6]:80",
                               "two words",
                               "store\r\nX-Injected: 1",
                               "store?query",
                               "store#frag"};
  // The port rows fix the range at its edges: 0 and 65536 are refused here, while 65535 is
  // accepted in the test above.
  for (const std::string& text : cases) {
    Outcome<Endpoint> parsed = ParseEndpoint(text, Scheme::kHttps);
    ASSERT_FALSE(parsed.IsSuccess()) << "accepted '" << text << "'";
    EXPECT_EQ(parsed.GetError().GetExceptionName(), "InvalidEndpoint");
    // No request was sent, so there is no HTTP status to report, and the same text would be
    // refused again on a retry.
    EXPECT_EQ(parsed.GetError().GetResponseCode(), 0);
    EXPECT_FALSE(parsed.GetError().ShouldRetry()) << text;
  }
}

TEST(EndpointTest, AddressesBucketsByStyleFallingBackToPathWhereNoHostNameWorks) {
  struct Case {
    std::string endpoint;
    std::string bucket;
    // Only a wish: rows that ask for it still expect path style when the bucket or the host cannot
    // form a host name.
    bool virtual_style;
    std::string host;
    std::string path;
  };
  const Case cases[] = {
      {"store:9000", "data", true, "data.store:9000", "/"},
      {"store:9000", "data", false, "store:9000", "/data"},
      {"store", "data-01", true, "data-01.store", "/"},
      // Not one lower-case label: a dot would spoil certificate matching,
      // upper case and other bytes are no host name at all.
      {"store", "my.data", true, "store", "/my.data"},
      {"store", "Data", true, "store", "/Data"},
      {"store", "evil.example#", true, "store", "/evil.example#"},
      {"store", "-data", true, "store", "/-data"},
      // An address has no sub-domains.
      {"127.0.0.1:9000", "data", true, "127.0.0.1:9000", "/data"},
      {"[::1]:9000", "data", true, "[::1]:9000", "/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.bucket);
    Outcome<Endpoint> endpoint = ParseEndpoint(c.endpoint, Scheme::kHttp);
    ASSERT_TRUE(endpoint.IsSuccess());
    // The port travels with the host in either style: "store:9000" and "data" give
    // "data.store:9000" with "/", or "store:9000" with "/data".
    BucketAddress address = AddressBucket(endpoint.GetResult(), c.bucket, c.virtual_style);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.path, c.path);
  }
}

}  // namespace
}  // namespace aws
