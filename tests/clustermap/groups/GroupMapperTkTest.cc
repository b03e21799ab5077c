// Group schemas and their texts, and the groups snapshot request against the
// stand-in management server.
#include "clustermap/groups/GroupMapperTk.h"

#include <gtest/gtest.h>

#include <chrono>

#include "clustermap/groups/GroupTestCluster.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/osd/CreateGroupsSnapshotMsg.h"

namespace group_mapper_tk_test {
namespace {

using namespace std::chrono_literals;
using grouptest::FixedMaster;
using grouptest::GroupTestCluster;

TEST(GroupMapperTkTest, SchemaTexts) {
  struct Parse {
    const char* text;
    SchemaType schema;
  };
  // The match is exact, with respect to case and trailing blanks. The empty text stands for the
  // default schema, while the word "default" is refused even though SchemaTypeToStr produces it,
  // so that name can't be read back.
  for (const Parse& p : {Parse{"", SchemaType_Default}, Parse{"mirror", SchemaType_Mirror},
                         Parse{"standby", SchemaType_Standby}, Parse{"ec", SchemaType_EC},
                         Parse{"EC", SchemaType_Invalid}, Parse{"ec ", SchemaType_Invalid},
                         Parse{"default", SchemaType_Invalid}}) {
    EXPECT_EQ(GroupMapperTk::StrToSchemaType(p.text), p.schema) << '"' << p.text << '"';
  }

  struct Name {
    uint8_t schema;
    const char* plain;
    const char* clear;
    const char* standby;
  };
  // Without the flag, the default schema keeps its own name. With it, the default resolves to what
  // it means in context: mirror for false, standby for true. The flag changes no other schema, and
  // values without a name give "<invalid>" in all three forms.
  for (const Name& n : {Name{0, "default", "mirror", "standby"}, Name{1, "mirror", "mirror", "mirror"},
                        Name{2, "standby", "standby", "standby"}, Name{3, "ec", "ec", "ec"},
                        Name{4, "<invalid>", "<invalid>", "<invalid>"}, Name{7, "<invalid>", "<invalid>", "<invalid>"}}) {
    auto schema = static_cast<SchemaType>(n.schema);
    EXPECT_EQ(GroupMapperTk::SchemaTypeToStr(schema), n.plain) << int{n.schema};
    EXPECT_EQ(GroupMapperTk::SchemaTypeToStr(schema, false), n.clear) << int{n.schema};
    EXPECT_EQ(GroupMapperTk::SchemaTypeToStr(schema, true), n.standby) << int{n.schema};
  }

  struct Check {
    uint8_t schema;
    bool with_clear;
    bool with_standby;
  };
  // Mirror conflicts with a set standby flag and standby with a cleared one, while default and EC
  // fit both. Value 4 is refused either way.
  for (const Check& c : {Check{0, true, true}, Check{1, true, false}, Check{2, false, true}, Check{3, true, true},
                         Check{4, false, false}, Check{9, true, true}}) {
    auto schema = static_cast<SchemaType>(c.schema);
    EXPECT_EQ(GroupMapperTk::CheckConfig(schema, false), c.with_clear) << int{c.schema};
    EXPECT_EQ(GroupMapperTk::CheckConfig(schema, true), c.with_standby) << int{c.schema};
  }
}

TEST(GroupMapperTkTest, SnapshotRequestAndItsOutcomes) {
  GroupTestCluster cluster;
  FixedMaster masters(cluster.master);

  // A successful request prints nothing, so the console is still empty when the failure cases
  // below compare its whole content.
  ASSERT_EQ(GroupMapperTk::CreateGroupsSnapshot(&masters, SchemaType_EC, "", &cluster.console), LormErr_OK);
  auto snapshots = cluster.groups.Snapshots();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].node_type, 2u);
  EXPECT_EQ(snapshots[0].schema, SchemaType_EC);
  EXPECT_EQ(snapshots[0].text, "");
  EXPECT_TRUE(cluster.console.lines.empty());

  {
    // The capture lives only in this block, so its counts cover one call.
    LogCapture log;
    cluster.groups.ScriptSnapshotResult(LormErr_QuotaExceeded);
    // The server's own code is passed on unchanged, unlike a missing master, which becomes
    // LormErr_InternalError.
    EXPECT_EQ(GroupMapperTk::CreateGroupsSnapshot(&masters, SchemaType_EC, "", &cluster.console),
              LormErr_QuotaExceeded);
    EXPECT_EQ(cluster.console.lines, std::vector<std::string>{"err: Failed to create mirror groups snapshot."});
    EXPECT_EQ(log.Find("ERR", "Failed to create mirror groups snapshot").size(), 1u);
  }

  {
    LogCapture log;
    // Two ways of having no master: a provider that yields none, and no provider at all. Both end
    // before anything is sent, so the request count stays at the two made above.
    FixedMaster none(nullptr);
    EXPECT_EQ(GroupMapperTk::CreateGroupsSnapshot(&none, SchemaType_EC, "", &cluster.console),
              LormErr_InternalError);
    EXPECT_EQ(GroupMapperTk::CreateGroupsSnapshot(nullptr, SchemaType_EC, "", &cluster.console),
              LormErr_InternalError);
    EXPECT_EQ(log.Find("WARN", "Failed to reference master mgr").size(), 2u);
    EXPECT_EQ(cluster.sim.Requests(CreateGroupsSnapshotMsg::kType).size(), 2u);
  }

  // A closed connection and a control answer in place of a real response look the same to the
  // caller: both come back as LormErr_RpcSendFailed, so the code doesn't tell whether the server
  // was reached.
  cluster.sim.SetFault(CreateGroupsSnapshotMsg::kType, sim::SimFault::Close());
  EXPECT_EQ(GroupMapperTk::CreateGroupsSnapshot(&masters, SchemaType_EC, "", &cluster.console),
            LormErr_RpcSendFailed);
  cluster.sim.SetFault(CreateGroupsSnapshotMsg::kType, sim::SimFault::Control(3, "not master"));
  EXPECT_EQ(GroupMapperTk::CreateGroupsSnapshot(&masters, SchemaType_EC, "", &cluster.console),
            LormErr_RpcSendFailed);
}

}  // namespace
}  // namespace group_mapper_tk_test
