/*
 * Checks how lines of the form address/prefix become a NetFilter and which addresses it then
 * contains. Filter parses the lines into a fresh object, and Ip builds the address to look up.
 * Loopback passes whatever the entries say, malformed lines are left out, and a bad prefix length
 * also leaves a warning in the log.
 */
#include <gtest/gtest.h>

#include "common/toolkit/Log.h"
#include "net/sock/NetFilter.h"
#include "net/sock/SocketTestSupport.h"
#include "net/sock/SocketTk.h"

namespace {

IpAddr Ip(const char* text) {
  IpAddr ip;
  EXPECT_TRUE(SocketTk::IpstrToAddr(text, &ip)) << text;
  return ip;
}

NetFilter Filter(std::list<std::string> lines) {
  NetFilter filter;
  filter.ParsefilterList(lines);
  return filter;
}

// Captures the log lines written during a test.
class NetFilterLogTest : public testing::Test {
 protected:
  std::string Log() { return log_.Log(); }
  // As a fixture member it exists before the test body starts, so it also catches warnings from
  // the first parse.
  socktest::LogCapture log_;
};

TEST(NetFilter, EmptyFilterHoldsOnlyLoopback) {
  NetFilter filter;
  EXPECT_EQ(filter.Count(), 0u);
  EXPECT_FALSE(filter.IsContained(Ip("10.0.0.1")));
  EXPECT_FALSE(filter.IsContained(Ip("127.0.0.2")));
  EXPECT_TRUE(filter.IsContained(Ip("127.0.0.1")));
  EXPECT_TRUE(filter.IsContained(Ip("::1")));
}

TEST(NetFilter, Containment) {
  struct Case {
    std::list<std::string> lines;
    const char* addr;
    bool contained;
  };
  const Case cases[] = {
      {{"10.0.0.0/8", "junk", "192.168.1.0/24"}, "10.1.2.3", true},
      {{"10.0.0.0/8", "junk", "192.168.1.0/24"}, "192.168.1.77", true},
      {{"10.0.0.0/8", "junk", "192.168.1.0/24"}, "192.168.2.1", false},
      {{"10.0.0.0/8"}, "::ffff:10.9.8.7", true},
      {{"10.0.0.0/8"}, "::ffff:11.9.8.7", false},
      {{"10.0.0.0/8"}, "2001:db8::1", false},
      {{"fd00::/8"}, "fd12::1", true},
      {{"fd00::/8"}, "10.0.0.1", false},
      {{"fd00::/64"}, "fd00::1:2", true},
      {{"fd00::/64"}, "fd00:0:0:1::1", false},
      {{"fd00::/60"}, "fd00:0:0:f::1", true},
      {{"fd00::/60"}, "fd00:0:0:10::1", false},
      {{"::ffff:10.0.0.0/104"}, "::ffff:10.200.0.1", true},
      {{"::ffff:10.0.0.0/104"}, "10.200.0.1", false},
      {{"10.1.2.3/32"}, "10.1.2.3", true},
      {{"10.1.2.3/32"}, "10.1.2.4", false},
      {{"fd00::5/128"}, "fd00::5", true},
      {{"fd00::5/128"}, "fd00::4", false},
      {{"0.0.0.0/0"}, "203.0.113.9", true},
      {{"0.0.0.0/0"}, "fd00::1", false},
      {{"::/0"}, "fd00::1", true},
      {{"10.0.0.0/9"}, "10.127.0.1", true},
      {{"10.0.0.0/9"}, "10.128.0.1", false},
      {{"10.0.0.0//8"}, "10.3.3.3", true},
      {{"192.168.0.0/16"}, "127.0.0.1", true},  // loopback passes every filter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Filter(c.lines).IsContained(Ip(c.addr)), c.contained) << c.lines.front() << " " << c.addr;
  }
}

TEST(NetFilter, MalformedLinesAreDroppedAndOrderKept) {
  // Rejected here are lines without exactly an address and a length, and a host name in place of
  // an address.
  NetFilter filter = Filter({"10.0.0.0/8", "junk", "/8", "10.0.0.0", "node7/8", "10.0.0.0/8/1", "192.168.1.0/24"});
  ASSERT_EQ(filter.Count(), 2u);
  EXPECT_EQ(filter.Entries()[0].addr.ToStr(), "10.0.0.0");
  EXPECT_EQ(filter.Entries()[0].prefix_len, 8);
  EXPECT_EQ(filter.Entries()[1].addr.ToStr(), "192.168.1.0");
  EXPECT_EQ(filter.Entries()[1].prefix_len, 24);
}

TEST(NetFilter, ReparseReplacesAndEmptyListKeeps) {
  NetFilter filter = Filter({"10.0.0.0/8"});
  // An empty list is ignored and the old entries stay. A list with lines replaces them even when
  // none is usable, as the junk line below shows.
  filter.ParsefilterList({});
  EXPECT_TRUE(filter.IsContained(Ip("10.0.0.1")));
  filter.ParsefilterList({"192.168.0.0/16"});
  EXPECT_FALSE(filter.IsContained(Ip("10.0.0.1")));
  EXPECT_TRUE(filter.IsContained(Ip("192.168.3.4")));
  filter.ParsefilterList({"junk"});
  EXPECT_EQ(filter.Count(), 0u);
}

TEST_F(NetFilterLogTest, BadPrefixIsDroppedWithWarningNotMatchAll) {
  // Each value guards against a lax conversion: abc read as 0 would match everything, 264 cut to a
  // byte would become 8, and 99999999999 does not fit in 32 bits. Signs and trailing characters
  // are refused too.
  const char* bad[] = {"10.0.0.0/abc", "10.0.0.0/33", "10.0.0.0/264", "10.0.0.0/8x",
                       "10.0.0.0/-1",  "fd00::/129",  "fd00::/+8",    "10.0.0.0/99999999999"};
  for (const char* line : bad) {
    // The good second line shows that one bad line does not discard the rest.
    NetFilter filter = Filter({line, "192.168.1.0/24"});
    EXPECT_EQ(filter.Count(), 1u) << line;
    EXPECT_FALSE(filter.IsContained(Ip("10.0.0.1"))) << line;
    EXPECT_FALSE(filter.IsContained(Ip("fd00::1"))) << line;
    EXPECT_NE(Log().find(std::string("invalid prefix length: ") + line), std::string::npos) << line;
  }
  // 32 and 128 are the inclusive upper limits, and a leading zero is accepted.
  EXPECT_EQ(Filter({"10.0.0.0/32", "fd00::/128", "10.0.0.0/08"}).Count(), 3u);
}

}  // namespace
