// The stand-in's access-rule table: adds (replacing a rule that differs only
// in its mode), deletes, lists by path, and the seed texts of its command
// line.
#include "cluster-sim/SimAccessRules.h"

#include <gtest/gtest.h>

#include "admin/ClientAccessMapper.h"

namespace {

// "type:first word:id:mode" of every rule of `path`, in map order.
std::vector<std::string> Rules(const sim::SimAccessRules& table, const std::string& path) {
  // List gives a map from path to rule sets by type, so the nested loops flatten it and whole
  // lists can be compared as texts. An address rule has no client id, which leaves two colons side
  // by side in its text.
  std::vector<std::string> out;
  for (const auto& [listed, types] : table.List(path))
    for (const auto& [type, set] : types)
      for (const ClientAccess& rule : set.rules)
        out.push_back(listed + " " + std::to_string(type) + ":" + std::to_string(rule.words[0]) + ":" +
                      rule.client_id + ":" + std::to_string(rule.words[ClientAccessMapper::kWordMode]));
  return out;
}

TEST(SimAccessRulesTest, AddDeleteAndList) {
  sim::SimAccessRules table;
  EXPECT_EQ(table.Add("/a", "10.0.0.1", "", "ro"), 0);
  EXPECT_EQ(table.Add("/a", "10.0.0.1", "", "rw"), 0) << "the mode of an existing rule changes";
  EXPECT_EQ(table.Add("/a", "", "c1", "other"), 0);
  EXPECT_EQ(table.Add("/b", "10.0.0.[1,3-5]", "", "ro"), 0);
  // The address packs into the first word as 10 * 16777216 + 1 = 167772161, and mode 2 shows that
  // rw took the place of ro without adding a second rule. The mode "other" is accepted and stored
  // as 0.
  EXPECT_EQ(Rules(table, "/a"), (std::vector<std::string>{"/a 0:167772161::2", "/a 3:0:c1:0"}));
  // The bracket list has two items, 1 and 3-5, and makes two rules; with the two of /a that gives
  // four for the empty path.
  EXPECT_EQ(Rules(table, "/b").size(), 2u);
  EXPECT_EQ(Rules(table, "").size(), 4u) << "an empty path lists every path";
  EXPECT_TRUE(Rules(table, "/c").empty());

  struct Bad {
    const char* what;
    std::string path, ip, id;
  };
  for (const Bad& c : {Bad{"both", "/a", "10.0.0.1", "c1"}, Bad{"neither", "/a", "", ""},
                       Bad{"bad address", "/a", "10.0.0.256", ""}, Bad{"bad id", "/a", "", "a_b"},
                       Bad{"no path", "", "10.0.0.1", ""}}) {
    EXPECT_EQ(table.Add(c.path, c.ip, c.id, "rw"), sim::SimAccessRules::kInvalidArgument) << c.what;
  }

  EXPECT_EQ(table.Delete("/a", "", "c1"), 0);
  // A delete that matches nothing gets this code both when the path still has another rule, as
  // here, and when the path is unknown, as below.
  EXPECT_EQ(table.Delete("/a", "", "c1"), sim::SimAccessRules::kNoDataAvailable);
  EXPECT_EQ(table.Delete("/none", "10.0.0.1", ""), sim::SimAccessRules::kNoDataAvailable);
  EXPECT_EQ(table.Delete("/a", "10.0.0.1", ""), 0);
  EXPECT_TRUE(table.List("/a").empty()) << "a path without rules is gone";
}

TEST(SimAccessRulesTest, SeedTexts) {
  sim::SimAccessRules table;
  EXPECT_TRUE(table.Seed("ip:ro:/data:10.0.1.[5-9]"));
  EXPECT_TRUE(table.Seed("id:rw:/data:client-a"));
  EXPECT_TRUE(table.Seed("ip:denied:/v6:2001:db8::/32"));
  EXPECT_EQ(Rules(table, "/data").size(), 2u);
  // The address holds colons itself, so only the first three can split the text. The mode denied
  // is stored as 0.
  EXPECT_EQ(Rules(table, "/v6"), (std::vector<std::string>{"/v6 5:0::0"}));
  for (const char* bad : {"ip:rw:/data", "ip:xx:/data:10.0.0.1", "host:rw:/data:10.0.0.1", "ip:rw::10.0.0.1",
                          "ip:rw:/data:10.0.0.256", ""}) {
    EXPECT_FALSE(table.Seed(bad)) << bad;
  }
}

}  // namespace
