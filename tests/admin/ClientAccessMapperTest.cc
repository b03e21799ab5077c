/*
 * Exercises the client-access mapper without an etcd server, from address texts to stored rules to
 * the modes that lookups give. The parsing tests call the mapper's static functions and compare
 * the rules they produce, flattened into one sequence, with rules built by hand. The store tests
 * put a mapper on an in-memory handle: a successful change is expected to write to the handle
 * once, and lookups read the map in memory. The handle's hook runs in the middle of such a write,
 * under the mapper's write lock, and the locking tests look up from there and from other threads.
 */
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "admin/ClientAccessMapper.h"
#include "admin/FakeEtcdHandle.h"
#include "common/toolkit/LogCapture.h"

namespace {

ClientAccess V4(int32_t type, uint32_t ipv4, int32_t prefix, uint32_t lo = 0, uint32_t hi = 0) {
  return ClientAccessMapper::MakeRule(type, ipv4, lo, hi, prefix, ClientAccessMode_ReadOnly);
}

ClientAccess V6(int32_t type, const char* text, int32_t prefix) {
  std::array<uint8_t, 16> bytes{};
  // The check does not stop the helper, as gtest's fatal assertions cannot be used in a function
  // that returns a value; a bad text is reported and the test goes on.
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return ClientAccessMapper::MakeIpv6Rule(type, bytes, prefix, ClientAccessMode_ReadOnly);
}

std::vector<ClientAccess> Flatten(const ClientAccessTypeMap& map) {
  std::vector<ClientAccess> all;
  for (const auto& [type, set] : map) all.insert(all.end(), set.rules.begin(), set.rules.end());
  return all;
}

bool SameRules(const std::vector<ClientAccess>& a, const std::vector<ClientAccess>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    // Two rules count as equal when neither sorts before the other. The order does not look at the
    // mode, so a wrong mode passes here and has to be checked apart.
    if (a[i] < b[i] || b[i] < a[i]) return false;
  }
  return true;
}

TEST(ClientAccessMapperTest, OctetsAndIds) {
  for (const char* ok : {"0", "255", "007"}) EXPECT_FALSE(ClientAccessMapper::IsInvalidIPPart(ok)) << ok;
  // An octet is digits alone with a value of at most 255: leading zeros are fine, but a sign or a
  // space, which number parsers such as strtol accept, is refused.
  for (const char* bad : {"256", "1000", "1a", "+1", " 1", ""}) {
    EXPECT_TRUE(ClientAccessMapper::IsInvalidIPPart(bad)) << bad;
  }
  // An ID has 1 to 128 characters; letters, digits and "-" pass, while "_", "." and the bytes of a
  // non-ASCII letter do not.
  for (const std::string& ok : {std::string("a-B-9"), std::string(128, 'x')}) {
    EXPECT_TRUE(ClientAccessMapper::IsValidID(ok)) << ok;
  }
  for (const std::string& bad :
       {std::string(), std::string(129, 'x'), std::string("a_b"), std::string("a.b"), std::string("a\xc3\xa9")}) {
    EXPECT_FALSE(ClientAccessMapper::IsValidID(bad)) << bad;
  }
}

TEST(ClientAccessMapperTest, RuleTextsGiveTheirRules) {
  struct Case {
    const char* text;
    std::vector<ClientAccess> rules;  // in map order
  };
  const Case cases[] = {
      {"10.0.0.1", {V4(IPSingle, 0x0A000001, 32)}},
      {"10..0.0.1", {V4(IPSingle, 0x0A000001, 32)}},
      {"::1", {V6(IPV6Single, "::1", 128)}},
      {"::", {V6(IPV6Single, "::", 128)}},
      {"0.0.0.0", {V4(IPCIDR, 0, 0)}},
      {"*", {V4(IPCIDR, 0, 0)}},
      {"*.*.*.*", {V4(IPCIDR, 0, 0)}},
      {"10.*.*.*", {V4(IPCIDR, 0x0A000000, 8)}},
      {"10.20.*.*", {V4(IPCIDR, 0x0A140000, 16)}},
      {"10.0.0.*", {V4(IPCIDR, 0x0A000000, 24)}},
      {"10.0.0.[1,3-5]", {V4(IPSingle, 0x0A000001, 32), V4(IPRange, 0x0A000000, 24, 3, 5)}},
      {"10.0.0.[]", {}},
      {"10.0.0.[1,,2]", {V4(IPSingle, 0x0A000001, 32), V4(IPSingle, 0x0A000002, 32)}},
      {"10.0.0.0/8", {V4(IPCIDR, 0x0A000000, 8)}},
      {"0.0.0.0/0", {V4(IPCIDR, 0, 0)}},
      {"1.2.3.4/32", {V4(IPCIDR, 0x01020304, 32)}},
      {"2001:db8::1/32", {V6(IPV6CIDR, "2001:db8::", 32)}},
      {"2001:db8:ffff::/36", {V6(IPV6CIDR, "2001:db8:f000::", 36)}},
      {"::1/128", {V6(IPV6CIDR, "::1", 128)}},
      {"ff::/0", {V6(IPV6CIDR, "::", 0)}},
  };
  for (const auto& c : cases) {
    ClientAccessTypeMap rules;
    ASSERT_TRUE(ClientAccessMapper::IsValidIP(c.text, ClientAccessMode_ReadOnly, rules)) << c.text;
    auto got = Flatten(rules);
    EXPECT_TRUE(SameRules(got, c.rules)) << c.text << ": " << got.size() << " rules";
    for (const auto& rule : got) {
      EXPECT_EQ(rule.words[ClientAccessMapper::kWordMode], 1u) << c.text;
    }
  }
}

TEST(ClientAccessMapperTest, MalformedTextsFailAndLeaveNoRules) {
  // The IPv6 prefix must be plain decimal digits within 0..128, as the IPv4
  // one must be within 0..32: a text such as "::/abc" would otherwise open a
  // directory to every address.
  for (const char* bad :
       {"10.0.0",       "10.0.0.1.2",   "10.*.0.*",       "*.1.2.3",      "10.0.*.5",   "10.0.0.[5-5]",
        "10.0.0.[9-3]", "10.0.0.[1,1]", "10.0.0.[1-2-3]", "10.0.0.[300]", "10.0.0.1-5", "10.0.0.1/8",
        "10.0.0.0/33",  "10.0.0.0/-1",  "10.0.0/8",       "1.0.0.0.7/8",  "::/129",     "::/abc",
        "::/-8",        "::/12x",       "::/0129",        "10.0.0.[1,x]", "",           "a.b.c.d"}) {
    ClientAccessTypeMap rules;
    rules[IPSingle].rules.insert(V4(IPSingle, 1, 32));  // what the caller had is gone as well
    EXPECT_FALSE(ClientAccessMapper::IsValidIP(bad, ClientAccessMode_ReadOnly, rules)) << bad;
    EXPECT_TRUE(rules.empty()) << bad;
  }
}

TEST(ClientAccessMapperTest, RuleOrderIsUnsignedByAddressThenRange) {
  ClientAccessTypeMap rules;
  for (const char* text : {"200.0.0.1", "10.0.0.1", "9.0.0.1", "10.0.0.[7-9,3-9,3-5]"}) {
    ASSERT_TRUE(ClientAccessMapper::IsValidIP(text, ClientAccessMode_ReadOnly, rules)) << text;
  }
  auto got = Flatten(rules);
  EXPECT_TRUE(SameRules(
      got, {V4(IPSingle, 0x09000001, 32), V4(IPSingle, 0x0A000001, 32), V4(IPSingle, 0xC8000001, 32),
            V4(IPRange, 0x0A000000, 24, 3, 5), V4(IPRange, 0x0A000000, 24, 3, 9), V4(IPRange, 0x0A000000, 24, 7, 9)}))
      << got.size();
}

// ---- the store ----

// A mapper over a handle that needs no etcd: every write succeeds.
struct StoreFixture {
  // Must stay declared before the mapper: members are initialised in this order, and the mapper is
  // built from it.
  std::shared_ptr<FakeEtcdHandle> etcd = std::make_shared<FakeEtcdHandle>();
  ClientAccessMapper mapper{etcd};
};

std::vector<std::string> PathsOf(const ClientAccessMap& store) {
  std::vector<std::string> paths;
  for (const auto& [path, types] : store) paths.push_back(path);
  return paths;
}

TEST(ClientAccessMapperStoreTest, ChangesAndLookups) {
  enum Op { kAdd, kDel, kDelPath };
  struct Step {
    Op op;
    std::string path;
    std::string ip;
    std::string mode;
    LormErr want;
  };
  struct Look {
    std::string path;
    std::string ip;
    int32_t want;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Look> looks;
    std::vector<std::string> paths;  // the store's paths afterwards
  };
  // Denied is both the mode of a "no" rule and the answer when nothing matches, so the case with
  // the "no" rule adds a read-write /24 around it: denied there means that the single really won.
  constexpr int32_t kDenied = ClientAccessMode_Denied, kRo = ClientAccessMode_ReadOnly,
                    kRw = ClientAccessMode_ReadWrite;
  // Prefixes "/" + 300 'a' + "/" + n 'b' of 511 and 512 bytes.
  const std::string deep_first = "/" + std::string(300, 'a');
  // 1 + 300 + 1 + 209 makes 511 bytes, and one more "b" makes 512. Both paths can be stored, but a
  // lookup stops before it tries the second.
  const std::string deep_511 = deep_first + "/" + std::string(209, 'b');
  const std::string deep_512 = deep_first + "/" + std::string(210, 'b');
  const Case cases[] = {
      {"a rule exists whatever its mode",
       {{kAdd, "/a", "10.0.0.[1,2]", "rw", LormErr_OK}, {kAdd, "/a", "10.0.0.2", "ro", LormErr_AlreadyExist}},
       {{"/a", "10.0.0.2", kRw}, {"/a", "10.0.0.1", kRw}, {"/a", "10.0.0.3", kDenied}},
       {"/a"}},
      {"an empty list makes an entry with no rule type",
       {{kAdd, "/n", "10.0.0.[]", "rw", LormErr_OK}},
       {{"/n", "10.0.0.1", kDenied}},
       {"/n"}},
      {"the shallower path wins",
       {{kAdd, "/", "10.0.0.0/8", "ro", LormErr_OK}, {kAdd, "/a/b", "10.0.0.5", "rw", LormErr_OK}},
       {{"/a/b/c", "10.0.0.5", kRo}, {"/a/b", "10.0.0.5", kRo}, {"/x", "10.9.9.9", kRo}, {"/x", "11.0.0.1", kDenied}},
       {"/", "/a/b"}},
      {"a deeper path answers when the shallower has no rule for the client",
       {{kAdd, "/", "10.0.0.1", "ro", LormErr_OK}, {kAdd, "/a", "10.0.0.5", "rw", LormErr_OK}},
       {{"/a/b", "10.0.0.5", kRw}, {"/a/b", "10.0.0.1", kRo}},
       {"/", "/a"}},
      {"a single before a block",
       {{kAdd, "/a", "10.0.0.5", "no", LormErr_OK}, {kAdd, "/a", "10.0.0.0/24", "rw", LormErr_OK}},
       {{"/a", "10.0.0.5", kDenied}, {"/a", "10.0.0.6", kRw}},
       {"/a"}},
      {"the shortest block first",
       {{kAdd, "/a", "10.0.0.0/8", "ro", LormErr_OK}, {kAdd, "/a", "10.0.0.0/24", "rw", LormErr_OK}},
       {{"/a", "10.0.0.7", kRo}, {"/a", "10.1.0.1", kRo}, {"/a", "11.0.0.7", kDenied}},
       {"/a"}},
      {"ranges: the last covering range in rule order wins",
       {{kAdd, "/a", "10.0.0.[1-10]", "rw", LormErr_OK}, {kAdd, "/a", "10.0.0.[5-9]", "ro", LormErr_OK}},
       {{"/a", "10.0.0.7", kRo},
        {"/a", "10.0.0.3", kRw},
        {"/a", "10.0.0.10", kRw},
        {"/a", "10.0.0.11", kDenied},
        {"/a", "10.0.0.0", kDenied},
        {"/a", "10.0.1.7", kDenied}},
       {"/a"}},
      {"a single before a range",
       {{kAdd, "/a", "10.0.0.[1-10]", "rw", LormErr_OK}, {kAdd, "/a", "10.0.0.5", "ro", LormErr_OK}},
       {{"/a", "10.0.0.5", kRo}, {"/a", "10.0.0.6", kRw}},
       {"/a"}},
      {"a range before a block",
       {{kAdd, "/a", "10.0.0.0/8", "ro", LormErr_OK}, {kAdd, "/a", "10.0.0.[1-10]", "rw", LormErr_OK}},
       {{"/a", "10.0.0.7", kRw}, {"/a", "10.0.0.11", kRo}},
       {"/a"}},
      {"an IPv6 client and the rule of every address",
       {{kAdd, "/a", "*", "rw", LormErr_OK}},
       {{"/a", "2001:db8::1", kRw}, {"/a/b", "::1", kRw}, {"/a", "10.1.2.3", kRw}},
       {"/a"}},
      {"an IPv6 block",
       {{kAdd, "/a", "2001:db8::/32", "ro", LormErr_OK}},
       {{"/a", "2001:db8::1", kRo}, {"/a", "2001:db9::1", kDenied}, {"/a", "10.0.0.1", kDenied}},
       {"/a"}},
      {"an IPv6 single before an IPv6 block",
       {{kAdd, "/a", "2001:db8::/32", "ro", LormErr_OK}, {kAdd, "/a", "2001:db8::1", "rw", LormErr_OK}},
       {{"/a", "2001:db8::1", kRw}, {"/a", "2001:db8::2", kRo}},
       {"/a"}},
      {"a client address that is not one address",
       {{kAdd, "/a", "*", "rw", LormErr_OK}},
       {{"/a", "10.0.0.*", kDenied},
        {"/a", "10.0.0.0/8", kDenied},
        {"/a", "0.0.0.0", kDenied},
        {"/a", "", kDenied},
        {"/a", "10.0.0.[1]", kDenied}},
       {"/a"}},
      {"paths are kept as given; a lookup builds them without a trailing /",
       {{kAdd, "/a/", "10.0.0.1", "rw", LormErr_OK}},
       {{"/a", "10.0.0.1", kDenied}, {"/a/", "10.0.0.1", kDenied}, {"/a/b", "10.0.0.1", kDenied}},
       {"/a/"}},
      {"a lookup path's runs of / fold",
       {{kAdd, "/a/b", "10.0.0.1", "rw", LormErr_OK}},
       {{"//a///b/", "10.0.0.1", kRw}},
       {"/a/b"}},
      {"the walk ends at a prefix of 512 bytes",
       {{kAdd, deep_511, "10.0.0.1", "rw", LormErr_OK}, {kAdd, deep_512, "10.0.0.2", "rw", LormErr_OK}},
       {{deep_511 + "/c", "10.0.0.1", kRw}, {deep_512, "10.0.0.2", kDenied}, {deep_512 + "/c", "10.0.0.2", kDenied}},
       {deep_511, deep_512}},
      {"deletes that find nothing",
       {{kDel, "/none", "10.0.0.1", "", LormErr_NoDataAvailable},
        {kDelPath, "/none", "", "", LormErr_NoDataAvailable},
        {kAdd, "/a", "10.0.0.1", "rw", LormErr_OK},
        {kDel, "/a", "10.0.0.9", "", LormErr_NoDataAvailable},
        {kDel, "/a", "10.0.0.0/24", "", LormErr_NoDataAvailable},
        {kDel, "/a", "10.0.0", "", LormErr_InternalError}},
       {{"/a", "10.0.0.1", kRw}},
       {"/a"}},
      {"a delete that empties the path removes its entry",
       {{kAdd, "/a", "10.0.0.1", "rw", LormErr_OK}, {kDel, "/a", "10.0.0.[1,9]", "", LormErr_OK}},
       {{"/a", "10.0.0.1", kDenied}},
       {}},
      {"a delete leaves the path's other rules",
       {{kAdd, "/a", "10.0.0.[1,2]", "rw", LormErr_OK},
        {kAdd, "/a", "10.0.0.0/24", "ro", LormErr_OK},
        {kDel, "/a", "10.0.0.1", "", LormErr_OK}},
       {{"/a", "10.0.0.1", kRo}, {"/a", "10.0.0.2", kRw}},
       {"/a"}},
      {"a path delete takes all its rules",
       {{kAdd, "/a", "10.0.0.1", "rw", LormErr_OK},
        {kAdd, "/a/b", "10.0.0.1", "ro", LormErr_OK},
        {kDelPath, "/a", "", "", LormErr_OK}},
       {{"/a/b", "10.0.0.1", kRo}},
       {"/a/b"}},
      {"an invalid rule text adds nothing",
       {{kAdd, "/a", "10.0.0.[1,x]", "rw", LormErr_InternalError}},
       {{"/a", "10.0.0.1", kDenied}},
       {}},
  };
  for (const Case& c : cases) {
    StoreFixture f;
    int saves = 0;
    for (const Step& step : c.steps) {
      LormErr got = LormErr_OK;
      switch (step.op) {
        case kAdd: got = f.mapper.AddRecord(step.path, step.ip, step.mode); break;
        case kDel: got = f.mapper.DelRecord(step.path, step.ip); break;
        case kDelPath: got = f.mapper.DelRecord(step.path); break;
      }
      EXPECT_EQ(got, step.want) << c.what << ": " << step.path << " " << step.ip;
      // Counts from the expected results, so a step that must be refused but still wrote to the
      // handle shows up as one save too many.
      if (step.want == LormErr_OK) saves++;
    }
    for (const Look& look : c.looks) {
      EXPECT_EQ(f.mapper.GetAccessMode(look.path, look.ip), look.want) << c.what << ": " << look.path << " " << look.ip;
    }
    EXPECT_EQ(PathsOf(f.mapper.Snapshot()), c.paths) << c.what;
    EXPECT_EQ(f.etcd->Sets(), saves) << c.what << ": a save follows every change, and only a change";
  }
}

TEST(ClientAccessMapperStoreTest, RefusedTextsAreLogged) {
  LogCapture log;
  StoreFixture f;
  ASSERT_EQ(f.mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_OK);
  EXPECT_EQ(f.mapper.AddRecord("/a", "10.0.0.256", "rw"), LormErr_InternalError);
  EXPECT_EQ(f.mapper.AddRecord("/a", "10.0.0.1", "ro"), LormErr_AlreadyExist);
  EXPECT_EQ(log.Find("WARN", "Failed to add record with invalid argument. ip=10.0.0.256, path=/a").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "Failed to add record. ip=10.0.0.1, path=/a").size(), 1u);
}

TEST(ClientAccessMapperStoreTest, RulesByValueAndClientIds) {
  StoreFixture f;
  ClientAccess id = ClientAccessMapper::MakeRule(IDClient, 0, 0, 0, 0, ClientAccessMode_ReadOnly);
  id.client_id = "node-7";
  ClientAccess same_id_rw = id;
  // Differs from the first rule in the mode alone, which is why the store must treat it as already
  // present and later accept it as the rule to delete.
  same_id_rw.words[ClientAccessMapper::kWordMode] = ClientAccessMode_ReadWrite;

  EXPECT_EQ(f.mapper.AddRecord("/a", id), LormErr_OK);
  EXPECT_EQ(f.mapper.AddRecord("/a", same_id_rw), LormErr_AlreadyExist);
  ClientAccess rw8 = same_id_rw;
  rw8.client_id = "node-8";
  EXPECT_EQ(f.mapper.AddRecord("/a/b", rw8), LormErr_OK);

  EXPECT_EQ(f.mapper.GetAccessModeByID("/a/b/c", "node-7"), ClientAccessMode_ReadOnly);
  EXPECT_EQ(f.mapper.GetAccessModeByID("/a/b", "node-8"), ClientAccessMode_ReadWrite);
  EXPECT_EQ(f.mapper.GetAccessModeByID("/", "node-7"), ClientAccessMode_Denied);
  EXPECT_EQ(f.mapper.GetAccessModeByID("/a", "node-"), ClientAccessMode_Denied);
  // A client id rule does not answer for an address, nor an address rule
  // for an id.
  EXPECT_EQ(f.mapper.GetAccessMode("/a", "10.0.0.1"), ClientAccessMode_Denied);

  // Deleting by rule: the mode plays no part, the emptied path goes.
  EXPECT_EQ(f.mapper.DelRecord("/a", same_id_rw), LormErr_OK);
  EXPECT_EQ(f.mapper.DelRecord("/a", same_id_rw), LormErr_NoDataAvailable);
  EXPECT_EQ(PathsOf(f.mapper.Snapshot()), std::vector<std::string>{"/a/b"});
  EXPECT_EQ(f.mapper.DelRecord("/a/b", ClientAccessMapper::MakeRule(IPSingle, 1, 0, 0, 32, 2)),
            LormErr_NoDataAvailable);
  EXPECT_EQ(f.etcd->Sets(), 3);
}

TEST(ClientAccessMapperStoreTest, FindInFunctionsOnOnePath) {
  StoreFixture f;
  for (const char* text : {"10.0.0.[5-9]", "10.0.0.0/24", "192.168.0.0/16", "::1", "2001:db8::/32"}) {
    ASSERT_EQ(f.mapper.AddRecord("/p", text, "ro"), LormErr_OK) << text;
  }
  // Lies inside the read-only 2001:db8::/32 block added above, so the probe 2001:db8:1::5 is
  // covered twice and the /32 has to win with mode 1.
  ASSERT_EQ(f.mapper.AddRecord("/p", "2001:db8:1::/48", "rw"), LormErr_OK);
  // The probe's mode of 0 must not come back: the reported mode is that of the stored rule.
  auto v4 = [](uint32_t ipv4) { return ClientAccessMapper::MakeRule(IPSingle, ipv4, 0, 0, 32, 0); };
  struct Case {
    const char* what;
    bool (ClientAccessMapper::*find)(const std::string&, ClientAccess, int32_t&) const;
    ClientAccess probe;
    bool found;
    int32_t mode;
  };
  const Case cases[] = {
      {"range covers", &ClientAccessMapper::FindInIPRange, v4(0x0A000007), true, 1},
      {"range misses", &ClientAccessMapper::FindInIPRange, v4(0x0A00000A), false, -1},
      {"block of 16", &ClientAccessMapper::FindInIPCIDR, v4(0xC0A80101), true, 1},
      {"block misses", &ClientAccessMapper::FindInIPCIDR, v4(0xC0A90101), false, -1},
      {"no single of that type", &ClientAccessMapper::FindInIPSingle, v4(0x0A000007), false, -1},
      {"IPv6 single", &ClientAccessMapper::FindInIPV6Single, V6(IPV6Single, "::1", 128), true, 1},
      {"IPv6 block: the shorter wins", &ClientAccessMapper::FindInIPV6CIDR, V6(IPV6Single, "2001:db8:1::5", 128), true,
       1},
      {"no id rules", &ClientAccessMapper::FindInIDClient, ClientAccessMapper::MakeRule(IDClient, 0, 0, 0, 0, 0),
       false, -1},
  };
  for (const Case& c : cases) {
    // No stored rule has mode -1, so the value shows whether a miss left the argument untouched.
    int32_t mode = -1;
    EXPECT_EQ((f.mapper.*c.find)("/p", c.probe, mode), c.found) << c.what;
    EXPECT_EQ(mode, c.mode) << c.what;
  }
}

TEST(ClientAccessMapperStoreTest, MaskIPV6ClearsTheBitsAfterThePrefix) {
  struct Case {
    int prefix;
    const char* want;
  };
  // A prefix that ends inside a byte keeps that byte's high bits: 9 keeps ff whole and one bit of
  // the next byte, 0x80; 127 clears just the last bit, giving fe. 0 and 128 are the ends, where
  // everything or nothing is cleared.
  const Case cases[] = {
      {0, "::"},
      {7, "fe00::"},
      {8, "ff00::"},
      {9, "ff80::"},
      {64, "ffff:ffff:ffff:ffff::"},
      {127, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
      {128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    in6_addr address{};
    memset(&address, 0xFF, sizeof address);
    ClientAccessMapper::MaskIPV6(address, c.prefix);
    in6_addr want{};
    ASSERT_EQ(inet_pton(AF_INET6, c.want, &want), 1);
    EXPECT_EQ(memcmp(&address, &want, sizeof want), 0) << c.prefix;
  }
}

TEST(ClientAccessMapperStoreTest, RelockingOnTheSavingThreadIsALockError) {
  StoreFixture f;
  int error = 0;
  f.etcd->OnSet([&] {
    // The save runs with the write lock held by this thread.
    try {
      // Taking the lock again on the thread that holds it must throw instead of hanging. The
      // exception is caught inside the hook so that it does not pass through the save, which is
      // expected to succeed.
      f.mapper.GetAccessMode("/a", "10.0.0.1");
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  });
  EXPECT_EQ(f.mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_OK);
  EXPECT_EQ(error, EDEADLK);
  // The lock was given back: lookups and changes go on.
  f.etcd->OnSet(nullptr);
  EXPECT_EQ(f.mapper.GetAccessMode("/a", "10.0.0.1"), ClientAccessMode_ReadWrite);
  EXPECT_EQ(f.mapper.DelRecord("/a"), LormErr_OK);
}

TEST(ClientAccessMapperStoreTest, HandlelessMapperNeitherSavesNorLoads) {
  ClientAccessMapper mapper;
  EXPECT_EQ(mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_InternalError);
  // The change stays in memory, and a load does not drop it.
  EXPECT_EQ(mapper.LoadFromETCD(), LormErr_InternalError);
  // With a handle the load empties the store before it reads, so this rule would be lost; without
  // one it has to return before that.
  EXPECT_EQ(mapper.GetAccessMode("/a", "10.0.0.1"), ClientAccessMode_ReadWrite);
}

// Lookups started while a save holds the write lock wait for it and then
// see the change; lookups and changes on many threads stay consistent.
TEST(ClientAccessMapperStoreTest, LookupsWaitForASaveInProgress) {
  StoreFixture f;
  constexpr int kReaders = 4;
  std::mutex mutex;
  std::condition_variable cond;
  bool gate_open = false;
  int started = 0;
  int finished = 0;
  int finished_during_save = -1;
  bool all_started = false;
  f.etcd->OnSet([&] {
    // Runs inside the save, with the mapper's write lock held.
    std::unique_lock lock(mutex);
    gate_open = true;
    cond.notify_all();
    // Waiting gives up `mutex`, so the readers can check in while the mapper's lock stays held. If
    // a reader does not check in, the time limit ends the wait and the check on all_started fails.
    all_started = cond.wait_for(lock, std::chrono::seconds(30), [&] { return started == kReaders; });
    // A reader checks in just before its lookup, so it may be blocked on the lock or not there
    // yet; in both cases it cannot have finished, and the sample must be 0.
    finished_during_save = finished;
  });
  // Sized up front: a reader writes its own element without `mutex`, and the values are read after
  // the joins.
  std::vector<int32_t> seen(kReaders, -1);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; i++) {
    readers.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        if (!cond.wait_for(lock, std::chrono::seconds(30), [&] { return gate_open; })) return;
        started++;
        cond.notify_all();
      }
      // `mutex` must be free by now: the hook needs it to come back from its wait, and a reader
      // holding it while blocked on the mapper's lock would deadlock with the save.
      seen[i] = f.mapper.GetAccessMode("/a/b", "10.0.0.1");
      std::lock_guard lock(mutex);
      finished++;
    });
  }
  EXPECT_EQ(f.mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_OK);
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(all_started);
  EXPECT_EQ(finished_during_save, 0);
  for (int32_t mode : seen) EXPECT_EQ(mode, ClientAccessMode_ReadWrite);

  // Changes and lookups together: a lookup sees the rule or not, never
  // anything else.
  f.etcd->OnSet(nullptr);
  std::vector<std::thread> mixed;
  std::vector<int> bad(kReaders, 0);
  for (int i = 0; i < kReaders; i++) {
    mixed.emplace_back([&, i] {
      for (int n = 0; n < 300; n++) {
        int32_t mode = f.mapper.GetAccessMode("/c/d", "10.0.0.9");
        if (mode != ClientAccessMode_Denied && mode != ClientAccessMode_ReadOnly) bad[i]++;
      }
    });
  }
  // This thread alone changes "/c", and a cycle ends with the path gone, so the add can expect OK
  // 300 times without meeting LormErr_AlreadyExist.
  for (int n = 0; n < 300; n++) {
    EXPECT_EQ(f.mapper.AddRecord("/c", "10.0.0.9", "ro"), LormErr_OK);
    EXPECT_EQ(f.mapper.DelRecord("/c"), LormErr_OK);
  }
  for (auto& thread : mixed) thread.join();
  for (int count : bad) EXPECT_EQ(count, 0);
}

}  // namespace
