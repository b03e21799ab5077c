// The shipped example configuration: every key the agent reads appears in it
// at its default, so an operator can start from it, and both example files
// load as the agent loads them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "common/config/Config.h"
#include "common/config/ConfigTestSupport.h"
#include "support/TempDir.h"

namespace {

const std::string kConfDir = LORM_CONF_DIR;

// The "key = value" lines of the example, commented out ("# key = value")
// or not, by key.
std::map<std::string, std::string> ExampleItems(const std::string& text) {
  std::map<std::string, std::string> items;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ")) line.erase(0, 2);
    const size_t eq = line.find(" =");
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = line.substr(0, eq);
    if (key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    std::string value = line.substr(eq + 2);
    if (value.starts_with(' ')) value.erase(0, 1);
    items.emplace(key, value);
  }
  return items;
}

// Whether a load refuses `key` as unknown: the keys that only the
// management server's settings set are registered after the file and the
// arguments have been applied.
bool RefusedAsUnknown(const std::string& key, const std::string& planes) {
  Args args({"cidr_priority_file=" + planes, key + "=1"});
  return ErrorOf([&] { Config config(args.argc(), args.argv()); }) ==
         "The config argument '" + key + "' is invalid";
}

TEST(ExampleConfigTest, ListsEveryKeyAtItsDefault) {
  const std::string example = ReadWholeFile(kConfDir + "/lorm-agent.conf.example");
  ASSERT_FALSE(example.empty());
  const std::map<std::string, std::string> items = ExampleItems(example);
  const std::string planes = kConfDir + "/net_plane.yaml.example";
  Args args({"cidr_priority_file=" + planes});
  Config config(args.argc(), args.argv());
  std::string missing;
  std::set<std::string> server_only;
  for (const auto& [key, item] : config.GetKeyMap()) {
    // Named by an argument only: the file cannot name itself.
    if (item == nullptr || key == "cfg_file") continue;
    // Named in the prose only, so that no line of the example can be
    // uncommented into a refused start.
    if (RefusedAsUnknown(key, planes)) {
      server_only.insert(key);
      EXPECT_NE(example.find(" " + key), std::string::npos) << key;
      EXPECT_EQ(items.count(key), 0u) << key;
      continue;
    }
    const std::string value = key == "cidr_priority_file" ? "/etc/lorm/net_plane.yaml" : item->StrVal();
    const auto found = items.find(key);
    if (found == items.end()) {
      missing += "# " + key + " = " + value + "\n";
    } else {
      EXPECT_EQ(found->second, value) << key;
    }
  }
  EXPECT_EQ(missing, "");
  EXPECT_EQ(server_only, (std::set<std::string>{"bucketlink_task_limit", "nr_parallel_strips_per_file",
                                                "projectquota_task_limit", "tiering_task_limit"}));
  for (const auto& [key, value] : items) EXPECT_EQ(config.GetKeyMap().count(key), 1u) << "unknown key " << key;
  // The example network planes are read as the agent reads them.
  EXPECT_EQ(config.NetNames(), "storage,client");
}

// An operator uncomments lines one by one: with every key line uncommented
// the example still loads, each value its default.
TEST(ExampleConfigTest, LoadsWithEveryKeyLineUncommented) {
  std::istringstream in(ReadWholeFile(kConfDir + "/lorm-agent.conf.example"));
  std::string uncommented;
  size_t lines = 0;
  const std::map<std::string, std::string> items = ExampleItems(in.str());
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ") && items.count(line.substr(2, line.find(" =") - 2)) != 0) {
      line.erase(0, 2);
      ++lines;
    }
    uncommented += line + "\n";
  }
  EXPECT_EQ(lines, items.size());
  TempDir dir;
  const std::string planes = kConfDir + "/net_plane.yaml.example";
  // The argument names a readable plane file in place of the example's
  // /etc/lorm path; arguments win over the file.
  Args args({"cfg_file=" + dir.Write("lorm-agent.conf", uncommented), "cidr_priority_file=" + planes});
  std::unique_ptr<Config> config;
  ASSERT_EQ(ErrorOf([&] { config = std::make_unique<Config>(args.argc(), args.argv()); }), "");
  for (const auto& [key, value] : items) {
    if (key == "cidr_priority_file") continue;
    EXPECT_EQ(config->GetKeyMap().at(key)->StrVal(), value) << key;
  }
}

}  // namespace
