// The cluster-settings services of the real daemon against the stand-in,
// called over gRPC from this process: the CIDR priority written and read
// back, the audit setting changed at the master and listed from both
// metadata servers, the block-IO entries added, listed and refused -- while
// the daemon's own configuration cycle goes on beside them.
#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/blockio.grpc.pb.h"
#include "proto/cidrpriority.grpc.pb.h"
#include "proto/logaudit.grpc.pb.h"

namespace settings_end_to_end_test {
namespace {

using std::chrono::milliseconds;

// Two rounds of the configuration cycle (every 5 s) and some.
constexpr milliseconds kCycleLimit(15000);

// Two metadata servers, both answered on the stand-in's mds port.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node mds 12 mds12 mds
)";

// Each test starts a daemon of its own, so no setting carries over from one test to the next. The
// helpers check the gRPC status themselves and hand back the service's own result, because a
// refused setting is expected to arrive as an OK call with the refusal in its error code and text.
class SettingsEndToEndTest : public AgentApiTest {
 protected:
  // Level 5 shows every round of the configuration cycle.
  void SetUp() override {
    StartAgent(kCluster, "Nodes added. added_node_count=2, node_type=mds", {"--config", "conn_fallback_secs=600"},
               {"log_level=5"});
  }

  // Adding and deleting have separate request and response types, so each branch builds its own
  // pair and only the common result leaves it. A failed call is recorded without ending the test,
  // so a caller's checks on the result still run after it.
  PaskAgent::ResMes ChangeAudit(bool add, const std::vector<PaskAgent::EventType>& events) {
    auto stub = PaskAgent::LogAudit::NewStub(channel_);
    grpc::Status status;
    PaskAgent::ResMes result;
    if (add) {
      PaskAgent::AddLogAuditRequest request;
      // With no events the request still goes out, just empty; the audit test relies on that to
      // reach the refusal.
      for (auto e : events) request.add_event(e);
      PaskAgent::AddLogAuditResponse response;
      status = stub->AddLogAudit(Context().get(), request, &response);
      result = response.result();
    } else {
      PaskAgent::DeleteLogAuditRequest request;
      for (auto e : events) request.add_event(e);
      PaskAgent::DeleteLogAuditResponse response;
      status = stub->DeleteLogAudit(Context().get(), request, &response);
      result = response.result();
    }
    EXPECT_TRUE(status.ok()) << status.error_message();
    return result;
  }

  // "node_id path EVENT,EVENT" per listed server, and the result text.
  std::vector<std::string> ListAudit() {
    PaskAgent::ListLogAuditResponse response;
    grpc::Status status = PaskAgent::LogAudit::NewStub(channel_)->ListLogAudit(
        Context().get(), PaskAgent::ListLogAuditRequest(), &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    // The result text goes in first, so one comparison of the whole vector checks the outcome, the
    // servers, their number and their order.
    std::vector<std::string> lines{response.result().result()};
    for (const auto& info : response.info()) {
      std::string line = info.node_id() + " " + info.path() + " ";
      // The comma goes before every event but the first: MODS3 and RENAME give "MODS3,RENAME". A
      // server without events keeps the space that ends its path.
      for (int i = 0; i < info.event_size(); i++) line += (i ? "," : "") + PaskAgent::EventType_Name(info.event(i));
      lines.push_back(line);
    }
    return lines;
  }

  // The entry is filled in the same way for both calls and sent unchecked, so a link of 0 or an
  // odd type reaches the daemon, whose refusal is what the test wants to see.
  PaskAgent::ResMes ChangeBlock(bool add, uint32_t link, PaskAgent::BlockLinkInfo::BlockType type) {
    auto stub = PaskAgent::BlockIO::NewStub(channel_);
    PaskAgent::BlockLinkInfo info;
    info.set_link_id(link);
    info.set_block_type(type);
    grpc::Status status;
    PaskAgent::ResMes result;
    if (add) {
      PaskAgent::AddBlockLinkRequest request;
      *request.mutable_block_link_info() = info;
      PaskAgent::AddBlockLinkResponse response;
      status = stub->AddBlockLink(Context().get(), request, &response);
      result = response.result();
    } else {
      PaskAgent::DelBlockLinkRequest request;
      *request.mutable_block_link_info() = info;
      PaskAgent::DelBlockLinkResponse response;
      status = stub->DelBlockLink(Context().get(), request, &response);
      result = response.result();
    }
    EXPECT_TRUE(status.ok()) << status.error_message();
    return result;
  }
};

TEST_F(SettingsEndToEndTest, CidrPriorityIsWrittenAndReadBack) {
  auto stub = PaskAgent::CidrPriority::NewStub(channel_);
  PaskAgent::GetCidrPriResponse unset;
  // Reading before anything was written must succeed with an empty value, not fail.
  ASSERT_TRUE(stub->GetCidrPriority(Context().get(), PaskAgent::GetCidrPriRequest(), &unset).ok());
  EXPECT_EQ(unset.result().result(), "Get cidr priority successfully");
  EXPECT_EQ(unset.value(), "");

  PaskAgent::SetCidrPriRequest set;
  set.set_value("10.9.2.0/24,127.0.0.0/8");
  PaskAgent::SetCidrPriResponse done;
  ASSERT_TRUE(stub->SetCidrPriority(Context().get(), set, &done).ok());
  EXPECT_EQ(done.result().error_code(), 0u);
  EXPECT_EQ(done.result().result(), "Set cidr priority successfully");
  PaskAgent::GetCidrPriResponse got;
  ASSERT_TRUE(stub->GetCidrPriority(Context().get(), PaskAgent::GetCidrPriRequest(), &got).ok());
  EXPECT_EQ(got.result().error_code(), 0u);
  // The list must come back as the very text that was set, with both networks in their order.
  EXPECT_EQ(got.value(), "10.9.2.0/24,127.0.0.0/8");
}

TEST_F(SettingsEndToEndTest, AuditSettingIsChangedAtTheMasterAndListedFromEveryServer) {
  PaskAgent::ResMes empty = ChangeAudit(true, {});
  EXPECT_EQ(empty.error_code(), 20u);
  EXPECT_EQ(empty.result(), "Failed to add log audit for event not specified.");
  const std::string kPath = " /var/log/lorm-audit.log ";
  // Two spaces after each id: the path between them is empty and no event follows. This also shows
  // that the refused request changed nothing.
  EXPECT_EQ(ListAudit(), (std::vector<std::string>{"List log audit successfully", "11  ", "12  "}));

  // Changes build on what is already set instead of replacing it: MODS3 and FLUSH, less FLUSH,
  // plus RENAME, leaves MODS3 and RENAME.
  EXPECT_EQ(ChangeAudit(true, {PaskAgent::MODS3, PaskAgent::FLUSH}).result(), "add log audit successfully");
  EXPECT_EQ(ChangeAudit(false, {PaskAgent::FLUSH}).result(), "delete log audit successfully");
  EXPECT_EQ(ChangeAudit(true, {PaskAgent::RENAME}).error_code(), 0u);
  EXPECT_EQ(ListAudit(), (std::vector<std::string>{"List log audit successfully", "11" + kPath + "MODS3,RENAME",
                                                   "12" + kPath + "MODS3,RENAME"}));
}

TEST_F(SettingsEndToEndTest, BlockEntriesAreAddedListedAndRefused) {
  using PaskAgent::BlockLinkInfo;
  EXPECT_EQ(ChangeBlock(true, 7, BlockLinkInfo::BLOCK_IMPORT).result(), "Add block link successfully.");
  EXPECT_EQ(ChangeBlock(true, 3, BlockLinkInfo::BLOCK_IMPORT).error_code(), 0u);
  // Link 7 is already held as an import; the same link as an export is a different entry, so link
  // and type together decide what counts as a duplicate.
  EXPECT_EQ(ChangeBlock(true, 7, BlockLinkInfo::BLOCK_EXPORT).error_code(), 0u);
  // Refused here: no link; refused by the master: an entry it holds already.
  PaskAgent::ResMes no_link = ChangeBlock(true, 0, BlockLinkInfo::BLOCK_IMPORT);
  EXPECT_EQ(no_link.error_code(), 20u);
  EXPECT_EQ(no_link.result(), "Failed to check block config");
  PaskAgent::ResMes held = ChangeBlock(true, 3, BlockLinkInfo::BLOCK_IMPORT);
  // Code 1 marks the duplicate, while the entries that fail the check of their fields get 20.
  EXPECT_EQ(held.error_code(), 1u);
  EXPECT_EQ(held.result(), "Failed to add block link.");
  // Link 3 is held, so it is the type value that gets this deletion refused, not an absent link.
  PaskAgent::ResMes bad_type = ChangeBlock(false, 3, static_cast<BlockLinkInfo::BlockType>(3));
  EXPECT_EQ(bad_type.error_code(), 20u);
  EXPECT_EQ(bad_type.result(), "Failed to check delete block config");

  PaskAgent::ListBlockLinksResponse list;
  grpc::Status status =
      PaskAgent::BlockIO::NewStub(channel_)->ListBlockLinks(Context().get(), PaskAgent::ListBlockLinksRequest(), &list);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(list.result().result(), "List block links successfully.");
  std::vector<std::pair<uint32_t, int>> entries;
  for (const auto& info : list.block_info()) entries.emplace_back(info.link_id(), info.block_type());
  // Entries are listed in the order they were added, not sorted by link, and the refused ones left
  // no trace.
  EXPECT_EQ(entries, (std::vector<std::pair<uint32_t, int>>{{7, 0}, {3, 0}, {7, 1}}));
  EXPECT_EQ(ChangeBlock(false, 7, BlockLinkInfo::BLOCK_IMPORT).result(), "Delete block link successfully.");
}

// The settings share the request type of the daemon's own configuration
// download; the download still finds its settings after them.
TEST_F(SettingsEndToEndTest, ConfigurationCycleGoesOnBesideTheSettings) {
  const std::string repeated = "Config not changed key=conn_fallback_secs";
  PaskAgent::SetCidrPriRequest set;
  set.set_value("10.9.2.0/24");
  PaskAgent::SetCidrPriResponse done;
  ASSERT_TRUE(PaskAgent::CidrPriority::NewStub(channel_)->SetCidrPriority(Context().get(), set, &done).ok());
  EXPECT_EQ(done.result().error_code(), 0u);
  EXPECT_EQ(ChangeAudit(true, {PaskAgent::ALL}).error_code(), 0u);
  // Counted only after the settings were made, so rounds logged earlier cannot satisfy the wait.
  const size_t before = agent_.LogCount(repeated);
  // The wait takes a total, not an increase: with 3 lines so far it waits for 5. Two more rounds
  // at 5 s each fit in the 15 s limit.
  EXPECT_TRUE(agent_.WaitForLogCount(repeated, before + 2, kCycleLimit)) << agent_.Log();
  // This covers the daemon's whole log, including the rounds that ran while the settings were
  // being made.
  EXPECT_EQ(agent_.LogCount("Failed to download config"), 0u) << agent_.Log();
}

}  // namespace
}  // namespace settings_end_to_end_test
