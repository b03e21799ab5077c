/*
 * Takes the agent's version text apart and then holds it against the version requirements of
 * peers.
 */
#include "app/Version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/udp/PeerVersionGate.h"

TEST(VersionTest, ProductVersionBuildTimeAndRevision) {
  std::vector<std::string> parts;
  std::istringstream in(AgentVersion());
  // Splitting at the dots must give six pieces: four product numbers, twelve digits and a last
  // piece that is not empty.
  for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 6u) << AgentVersion();
  EXPECT_EQ(parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3], "7.3.0.1");
  // The empty check is needed because find_first_not_of also returns npos for an empty text.
  auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  EXPECT_TRUE(digits(parts[4]) && parts[4].size() == 12) << AgentVersion();
  EXPECT_FALSE(parts[5].empty());
  EXPECT_EQ(kAgentVersionCode, 0x04070300u);
}

// Peers gate their newer messages on these versions; the agent's own text
// must pass every one of them.
TEST(VersionTest, PassesEveryPeerVersionGate) {
  for (const char* required : {"7.2.0", "7.2.0.2", "7.3.0.0"})
    EXPECT_TRUE(NodesTk::VerionSupport(AgentVersion(), required)) << AgentVersion() << " vs " << required;
}
