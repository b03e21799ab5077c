/*
 * Checks the ACL decision functions as plain calls, with no peer or work object involved. Most
 * tests walk a table of inputs and expected outputs, and print the row's name or input on a
 * mismatch so that the failing row can be found. The first tests cover what a request may contain,
 * the later ones how stored rules are turned into text and appended to a response. Expected texts
 * are compared in full, so a change of wording or spacing in the functions has to be made here
 * too.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "admin/AclDecisions.h"
#include "admin/ClientAccessMapper.h"

namespace {

// Serves as both the answer and the log text, for add and delete alike.
constexpr const char* kChoose = "Choose one between acl_id and acl_ip";

// One input with two expectations, because add and delete word some refusals differently: a bad id
// is logged as "id=a_b" by add and as "acl_id=a_b" by delete. An empty optional means the input
// passes.
struct CheckCase {
  const char* name;
  bool root;
  const char* path;
  const char* ip;
  const char* id;
  std::optional<AclCheckFailure> add;
  std::optional<AclCheckFailure> del;
};

// Fixes the code to InvalidArgument, the one code these input checks are expected to refuse with.
AclCheckFailure Fail(std::string result, std::string warn) {
  return AclCheckFailure{LormErr_InvalidArgument, std::move(result), std::move(warn)};
}

TEST(AclDecisionsTest, InputChecksOfAddAndDelete) {
  // Rows with two faults pin the order of the checks: with a bad address and an empty path, the
  // address is the one reported. A relative path passes at this stage.
  const CheckCase cases[] = {
      {"valid ip", true, "/a", "10.0.0.*", "", std::nullopt, std::nullopt},
      {"valid id", true, "/a", "", "client-a", std::nullopt, std::nullopt},
      {"not root", false, "/a", "10.0.0.1", "",
       Fail("Failed to add acl without root privileges", "Acl command requires root privileges"),
       Fail("Failed to delete acl without root privileges",
            "Acl command requires root privileges. err=InvalidArgument")},
      {"bad ip before a missing path", true, "", "10.0.0.256", "",
       Fail("IP is invalid. ip=10.0.0.256", "IP is invalid, please check it! ip=10.0.0.256"),
       Fail("IP is invalid. ip=10.0.0.256", "IP is invalid, please check it! ip=10.0.0.256")},
      {"bad ipv6 prefix", true, "/a", "::/abc", "",
       Fail("IP is invalid. ip=::/abc", "IP is invalid, please check it! ip=::/abc"),
       Fail("IP is invalid. ip=::/abc", "IP is invalid, please check it! ip=::/abc")},
      {"bad id", true, "/a", "", "a_b", Fail("ID is invalid. id=a_b", "ID is invalid, please check it! id=a_b"),
       Fail("ID is invalid. id=a_b", "ID is invalid, please check it! acl_id=a_b")},
      {"both", true, "/a", "10.0.0.1", "c1", Fail(kChoose, kChoose), Fail(kChoose, kChoose)},
      // A delete must name its rule as an add does.
      {"neither", true, "/a", "", "", Fail(kChoose, kChoose), Fail(kChoose, kChoose)},
      {"no path", true, "", "", "c1", Fail("Path is invalid. path=", "Path is invalid, please check it! path="),
       Fail("Path is invalid. path=", "Path is invalid, please check it! path=")},
      {"relative path passes here", true, "a/b", "", "c1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAddAclInput(c.root, c.path, c.ip, c.id), c.add) << c.name;
    EXPECT_EQ(CheckDeleteAclInput(c.root, c.path, c.ip, c.id), c.del) << c.name;
  }
}

TEST(AclDecisionsTest, PathNormalisationAndModeText) {
  // Repeated slashes collapse and a trailing one goes, but the root stays "/" and a relative path
  // is not made absolute.
  const std::pair<const char*, const char*> paths[] = {
      {"//a//b/", "/a/b"}, {"/", "/"}, {"///", "/"}, {"a/b", "a/b"}, {"/data", "/data"}};
  for (const auto& [in, out] : paths) EXPECT_EQ(NormalizeAclPath(in), out) << in;
  EXPECT_EQ(AclModeText(0), "rw");
  EXPECT_EQ(AclModeText(1), "ro");
  // Unknown modes give an empty text rather than a default, so they cannot be mistaken for "rw" or
  // "ro".
  EXPECT_EQ(AclModeText(7), "");
  EXPECT_EQ(AclModeText(-1), "");
}

TEST(AclDecisionsTest, ParentComponentsAndModes) {
  // Only a whole component equal to ".." counts. Names that merely contain dots, such as "..data",
  // "data.." and "...", must stay usable, and "." is not a parent either.
  const std::pair<const char*, bool> paths[] = {
      {"/..", true},       {"/data/..", true},  {"/../../../../tmp", true}, {"..", true},
      {"/a/../b", true},   {"/", false},        {"/data", false},           {"/..data", false},
      {"/data../x", false}, {"/a/.../b", false}, {"/./a", false},
  };
  for (const auto& [path, parent] : paths) EXPECT_EQ(HasParentComponent(path), parent) << path;
  EXPECT_EQ(CheckAddAclMode(0), std::nullopt);
  EXPECT_EQ(CheckAddAclMode(1), std::nullopt);
  // 2 is refused here although a stored rule uses it for "rw": request modes and rule modes are
  // numbered differently.
  for (int mode : {-1, 2, 7, 2147483647})
    EXPECT_EQ(CheckAddAclMode(mode), Fail("Mode is invalid. mode=" + std::to_string(mode),
                                         "Mode is invalid, please check it! mode=" + std::to_string(mode)))
        << mode;
}

ClientAccess Rule(int32_t type, uint32_t ipv4, uint32_t lo, uint32_t hi, int32_t prefix, int32_t mode) {
  return ClientAccessMapper::MakeRule(type, ipv4, lo, hi, prefix, mode);
}

// In a stored rule, mode 2 reads "rw", 1 "ro" and 0 "denied", while a request uses 0 for "rw" and
// 1 for "ro".
TEST(AclDecisionsTest, RuleTexts) {
  ClientAccess id = Rule(IDClient, 0, 0, 0, 0, 2);
  // MakeRule takes no id, so the client's name is set afterwards.
  id.client_id = "client-a";
  std::array<uint8_t, 16> v6{};
  // inet_pton returns 1 on success; the test stops otherwise, since the IPv6 rows below depend on
  // these bytes.
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::", v6.data()), 1);
  const std::pair<ClientAccess, const char*> cases[] = {
      {Rule(IPSingle, 0x0A000001, 0, 0, 32, 2), "10.0.0.1      rw"},
      {Rule(IPRange, 0x0A010200, 5, 9, 24, 1), "10.1.2.[5-9]      ro"},
      {Rule(IPCIDR, 0x0A000000, 0, 0, 8, 0), "10.0.0.0/8      denied"},
      {Rule(IPSingle, 0xC8000001, 0, 0, 32, 7), "200.0.0.1      "},
      {Rule(9, 0x01020304, 0, 0, 32, 1), "1.2.3.4      ro"},
      {id, "client-a      rw"},
      {ClientAccessMapper::MakeIpv6Rule(IPV6Single, v6, 128, 1), "2001:db8::      ro"},
      {ClientAccessMapper::MakeIpv6Rule(IPV6CIDR, v6, 32, 2), "2001:db8::/32      rw"},
  };
  for (const auto& [rule, text] : cases) EXPECT_EQ(ClientAccessRuleText(rule), text);
}

TEST(AclDecisionsTest, ListingFollowsMapOrderAndKeepsEarlierEntries) {
  ClientAccess id = Rule(IDClient, 0, 0, 0, 0, 2);
  id.client_id = "client-a";
  ClientAccessMap map;
  // The entries go in against the expected order, "/x" before "/a" and the id before the range, so
  // the result shows the map's order and not that of insertion.
  map["/x"][IDClient].rules.insert(id);
  map["/x"][IPRange].rules.insert(Rule(IPRange, 0x0A000100, 5, 9, 24, 1));
  map["/a"][IPSingle].rules.insert(Rule(IPSingle, 0x0A000001, 0, 0, 32, 2));

  PaskAgent::ListAclResponse response;
  // An entry already in the response must survive, as the function appends.
  response.add_acl_info_list()->set_path("earlier");
  ASSERT_TRUE(AppendAclInfos(map, response));
  const std::pair<const char*, const char*> want[] = {
      {"earlier", ""}, {"/a", "10.0.0.1      rw"}, {"/x", "10.0.1.[5-9]      ro"}, {"/x", "client-a      rw"}};
  // Stops the test on a wrong size, because the loop below indexes four entries.
  ASSERT_EQ(response.acl_info_list_size(), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(response.acl_info_list(i).path(), want[i].first) << i;
    EXPECT_EQ(response.acl_info_list(i).response(), want[i].second) << i;
  }

  PaskAgent::ListAclResponse empty;
  // An empty map returns false and adds nothing, which lets a caller tell "no rules" from a
  // listing.
  EXPECT_FALSE(AppendAclInfos({}, empty));
  EXPECT_EQ(empty.acl_info_list_size(), 0);
}

}  // namespace
