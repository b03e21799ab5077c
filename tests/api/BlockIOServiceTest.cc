// The BlockIO service against the stand-in master: entries added, listed
// (imports before exports) and deleted, the messages each call sends, the
// refused entries that send nothing, and the one failure that ends with
// status CANCELLED.
#include <gtest/gtest.h>

#include "api/SettingsCluster.h"
#include "net/messages/access/BlockIOOpMsg.h"
#include "proto/blockio.pb.h"

namespace block_io_service_test {
namespace {

using settingstest::SettingsCluster;

// The failure table below compares its method pointers with these arrays to choose a request, so
// its rows must use these names; an equal string literal could have another address.
const char kAdd[] = "PaskAgent.BlockIO/AddBlockLink";
const char kDel[] = "PaskAgent.BlockIO/DelBlockLink";
const char kList[] = "PaskAgent.BlockIO/ListBlockLinks";

// Add and delete answers hold only their ResMes, as field 1.
PaskAgent::ResMes ResultOf(const ApiReply& reply) {
  // Does not stop the test on a bad status; the caller's comparison then runs on whatever the
  // bytes parse to.
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::AddBlockLinkResponse>().result();
}

// Sends one entry, with type 0 for an import and 1 for an export, and returns only the result
// text, which differs between success and the kinds of failure.
std::string Entry(ApiTestServer& api, const char* method, uint32_t link, int type) {
  return ResultOf(api.Call(method, "{\"block_link_info\":{\"link_id\":" + std::to_string(link) +
                                       ",\"block_type\":" + std::to_string(type) + "}}"))
      .result();
}

// "id:I" or "id:E" per listed entry.
std::vector<std::string> Listed(const PaskAgent::ListBlockLinksResponse& list) {
  // Whatever is not an import is shown as "E", so the text tells just these two kinds apart.
  std::vector<std::string> lines;
  for (const auto& info : list.block_info())
    lines.push_back(std::to_string(info.link_id()) +
                    (info.block_type() == PaskAgent::BlockLinkInfo::BLOCK_IMPORT ? ":I" : ":E"));
  return lines;
}

PaskAgent::ListBlockLinksResponse List(ApiTestServer& api) {
  ApiReply reply = api.Call(kList, "{}");
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::ListBlockLinksResponse>();
}

// Runs the three calls on one table and then checks the messages they caused, so the order of the
// calls here fixes the expected list at the end.
TEST(BlockIOServiceTest, EntriesAreAddedListedAndDeleted) {
  ApiTestServer api;
  SettingsCluster c(api);
  PaskAgent::ListBlockLinksResponse empty = List(api);
  EXPECT_EQ(empty.result().error_code(), 0u);
  EXPECT_EQ(empty.result().result(), "List block links successfully.");
  EXPECT_EQ(empty.block_info_size(), 0);

  EXPECT_EQ(Entry(api, kAdd, 7, 0), "Add block link successfully.");
  // The same link id may be held once as an import and once as an export; the type is part of what
  // identifies an entry.
  EXPECT_EQ(Entry(api, kAdd, 7, 1), "Add block link successfully.");
  EXPECT_EQ(Entry(api, kAdd, 3, 0), "Add block link successfully.");
  PaskAgent::ListBlockLinksResponse list = List(api);
  EXPECT_EQ(list.result().error_code(), 0u);
  // Within the imports the order is that of the adds, 7 before 3, and not by number.
  EXPECT_EQ(Listed(list), (std::vector<std::string>{"7:I", "3:I", "7:E"}));

  EXPECT_EQ(Entry(api, kDel, 7, 0), "Delete block link successfully.");
  // Only the import 7 is gone; the export with the same id must survive.
  EXPECT_EQ(c.block_io.Ids(0), (std::vector<uint32_t>{3}));
  EXPECT_EQ(c.block_io.Ids(1), (std::vector<uint32_t>{7}));

  // What went out: op, block type and link id of each call, in order.
  std::vector<std::vector<uint32_t>> sent;
  for (const auto& req : c.cluster.Requests(BlockIOOpMsg::kType)) {
    const auto* msg = req->As<BlockIOOpMsg>();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->compat_flags, NetMessage::kCompatFlagDefault);
    sent.push_back({msg->op, msg->block_type, msg->link_id});
  }
  // Op 2 lists, 0 adds and 1 deletes. The first {2, 0, 0} comes from the listing of the empty
  // table. A single list message brings both kinds of entries, and its type and id stay 0.
  EXPECT_EQ(sent, (std::vector<std::vector<uint32_t>>{
                      {2, 0, 0}, {0, 0, 7}, {0, 1, 7}, {0, 0, 3}, {2, 0, 0}, {1, 0, 7}}));
}

TEST(BlockIOServiceTest, BadEntriesAreRefusedWithoutAMessage) {
  struct Case {
    const char* method;
    const char* json;
    const char* result;
    const char* logged;
  };
  // A request without block_link_info reads as link id 0, which is refused just like an explicit
  // 0. Type 3 is refused even with a valid link id. Add and delete differ in their result text and
  // in the line they log.
  const Case cases[] = {
      {kAdd, "{}", "Failed to check block config", "Failed to check add blockio config"},
      {kAdd, R"({"block_link_info":{"block_type":1}})", "Failed to check block config",
       "Failed to check add blockio config"},
      {kAdd, R"({"block_link_info":{"link_id":4,"block_type":3}})", "Failed to check block config",
       "Failed to check add blockio config"},
      {kDel, R"({"block_link_info":{"link_id":0}})", "Failed to check delete block config",
       "Failed to check delete blockio config"},
      {kDel, R"({"block_link_info":{"link_id":4,"block_type":3}})", "Failed to check delete block config",
       "Failed to check delete blockio config"},
  };
  ApiTestServer api;
  SettingsCluster c(api);
  for (const Case& tc : cases) {
    PaskAgent::ResMes res = ResultOf(api.Call(tc.method, tc.json));
    EXPECT_EQ(res.error_code(), 20u) << tc.json;
    EXPECT_EQ(res.result(), tc.result) << tc.json;
    EXPECT_NE(api.Log().find(tc.logged), std::string::npos) << tc.json;
  }
  // Checked once after all the cases: a single message from any of them would fail it.
  EXPECT_TRUE(c.cluster.Requests(BlockIOOpMsg::kType).empty());
}

TEST(BlockIOServiceTest, FailuresAnswerInTheResultUnderStatusOk) {
  enum Fault { kNoMaster, kUnreachable, kRefused };
  struct Case {
    Fault fault;
    const char* method;
    const char* result;
  };
  // The texts for a missing master and an unreachable one differ, and the wording also depends on
  // the method, so each pair has its own row.
  const Case cases[] = {
      {kNoMaster, kAdd, "Failed to ref mgr node."},
      {kNoMaster, kDel, "Failed to reference mgr node"},
      {kNoMaster, kList, "Failed to ref mgr node."},
      {kUnreachable, kAdd, "Failed to communicate with mgr while sending block message"},
      {kUnreachable, kDel, "Failed to communicate with mgr while sending block message"},
      {kUnreachable, kList, "Failed to comm with mgr."},
      // The master's own code (AlreadyExist, DontExist) is not passed on.
      {kRefused, kAdd, "Failed to add block link."},
      {kRefused, kDel, "Failed to delete block link."},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.result);
    // Every case gets its own server and cluster, so a master removed or made unreachable in one
    // case does not affect the next.
    ApiTestServer api;
    SettingsCluster c(api);
    // Entry 5 is held as an import before the call. This alone produces the kRefused cases, as
    // adding 5 again or deleting 6 is turned down without any scripted answer.
    c.block_io.SetIds(0, {5});
    if (tc.fault == kNoMaster) c.masters.master = nullptr;
    if (tc.fault == kUnreachable) c.MakeMasterUnreachable();
    // An add of a held entry, a delete of one not held.
    const std::string json = tc.method == kAdd   ? R"({"block_link_info":{"link_id":5}})"
                             : tc.method == kDel ? R"({"block_link_info":{"link_id":6}})"
                                                 : "{}";
    ApiReply reply = api.Call(tc.method, json);
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    // The result is the first field of the three answers, so the list type can parse them all and
    // also show that no entries came along.
    PaskAgent::ListBlockLinksResponse list = reply.As<PaskAgent::ListBlockLinksResponse>();
    EXPECT_EQ(list.result().error_code(), 1u);
    EXPECT_EQ(list.result().result(), tc.result);
    EXPECT_EQ(list.block_info_size(), 0);
    // No failed call may change the table, whichever way it failed.
    EXPECT_EQ(c.block_io.Ids(0), (std::vector<uint32_t>{5}));
  }
}

// A list that the master answers with an error code ends the call itself with CANCELLED, unlike a
// missing or unreachable master, which is reported in the result under status OK.
TEST(BlockIOServiceTest, RefusedListEndsCancelled) {
  ApiTestServer api;
  SettingsCluster c(api);
  c.block_io.SetIds(0, {5});
  c.block_io.script().Set(BlockIOOpMsg::kType, BlockIOOpMsg::kOpList, 35, 1);
  ApiReply reply = api.Call(kList, "{}");
  EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::CANCELLED);
  // The script is used up: the next list passes.
  PaskAgent::ListBlockLinksResponse list = List(api);
  EXPECT_EQ(Listed(list), (std::vector<std::string>{"5:I"}));
  // A refused add or delete still ends with status OK.
  c.block_io.script().Set(BlockIOOpMsg::kType, sim::SimResultScript::kAnyOp, 35);
  // The script set above names no op and no count, so the same refusal meets both the add and the
  // delete.
  EXPECT_EQ(Entry(api, kAdd, 8, 1), "Failed to add block link.");
  EXPECT_EQ(Entry(api, kDel, 5, 0), "Failed to delete block link.");
}

}  // namespace
}  // namespace block_io_service_test
