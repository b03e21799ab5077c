// The shipped example configuration: every key the agent reads appears in it
// at its default, so an operator can start from it, and both example files
// load as the agent loads them.
#include <gtest/gtest.h>

#include <map>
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

TEST(ExampleConfigTest, ListsEveryKeyAtItsDefault) {
  const std::string example = ReadWholeFile(kConfDir + "/lorm-agent.conf.example");
  ASSERT_FALSE(example.empty());
  const std::map<std::string, std::string> items = ExampleItems(example);
  const std::string planes = kConfDir + "/net_plane.yaml.example";
  Args args({"cidr_priority_file=" + planes});
  Config config(args.argc(), args.argv());
  std::string missing;
  for (const auto& [key, item] : config.GetKeyMap()) {
    // Named by an argument only: the file cannot name itself.
    if (item == nullptr || key == "cfg_file") continue;
    const std::string value = key == "cidr_priority_file" ? "/etc/lorm/net_plane.yaml" : item->StrVal();
    const auto found = items.find(key);
    if (found == items.end()) {
      missing += "# " + key + " = " + value + "\n";
    } else {
      EXPECT_EQ(found->second, value) << key;
    }
  }
  EXPECT_EQ(missing, "");
  for (const auto& [key, value] : items) EXPECT_EQ(config.GetKeyMap().count(key), 1u) << "unknown key " << key;
  // The example network planes are read as the agent reads them.
  EXPECT_EQ(config.NetNames(), "storage,client");
}

}  // namespace
