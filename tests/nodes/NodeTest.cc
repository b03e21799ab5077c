#include "nodes/Node.h"

#include <gtest/gtest.h>

#include "nodes/NodesTestSupport.h"

namespace {
using nodestest::FakeNodeEnv;
using nodestest::MakeNode;
using nodestest::TcpNic;

TEST(NodeTest, ToStrJoinsTypeNameAndId) {
  struct Case {
    NodeType type;
    std::string name;
    uint32_t id;
    std::string text;
  } cases[] = {
      {NODETYPE_Storage, "nodeA", 3, "oss.nodeA.3"},
      {NODETYPE_Storage, "", 3, "oss..3"},
      {NODETYPE_Invalid, "x", 0, "0.x.0"},
      {static_cast<NodeType>(-1), "y", 9, "-1.y.9"},
  };
  for (const Case& c : cases) {
    auto node = MakeNode(c.name, c.id);
    node->node_type = c.type;
    EXPECT_EQ(node->ToStr(), c.text);
  }
}
}  // namespace
