#include "app/Version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST(VersionTest, ReleaseBuildTimeAndRevision) {
  std::vector<std::string> parts;
  std::istringstream in(AgentVersion());
  for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 6u) << AgentVersion();
  auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  for (int i = 0; i < 4; i++) EXPECT_TRUE(digits(parts[i])) << AgentVersion();
  EXPECT_TRUE(digits(parts[4]) && parts[4].size() == 12) << AgentVersion();
  EXPECT_FALSE(parts[5].empty());
}
