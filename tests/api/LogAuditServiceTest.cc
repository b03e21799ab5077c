// The LogAudit service against the stand-in: the setting each add and
// delete writes at the master, the servers' settings listed (the ones that
// answered), and every failure under status OK with its code and text.
#include <gtest/gtest.h>

#include "api/SettingsCluster.h"
#include "net/messages/access/AccessMsgs.h"
#include "net/messages/config/ConfigMsg.h"
#include "proto/logaudit.pb.h"

namespace log_audit_service_test {
namespace {

using settingstest::SettingsCluster;

// Calls the three LogAudit methods on a test API server whose master and metadata servers are
// simulated by SettingsCluster. Add and delete are checked by the write request that the master
// records, and list by the entries built from the servers' answers. Most tests build a new server
// and cluster, add metadata servers, set a fault if needed, make the call, and then read the
// answer, the agent's log and the recorded requests. ApiTestServer is constructed first, because
// SettingsCluster attaches to it.
const char kAdd[] = "PaskAgent.LogAudit/AddLogAudit";
const char kDelete[] = "PaskAgent.LogAudit/DeleteLogAudit";
const char kList[] = "PaskAgent.LogAudit/ListLogAudit";
// The event ALL is written to the setting as this full list of names, in this order.
const std::string kAll =
    "FLUSH,TRUNCATE,SETATTR,CLOSE_WRITE,CREATE,MKDIR,MKNOD,SYMLINK,RMDIR,UNLINK,HARDLINK,RENAME,MODINODE,MODS3";
// The setting's value is the event names joined by commas, a colon, and the path of the audit
// file; the colon is included here.
const std::string kFile = ":/var/log/lorm-audit.log";

// Every LogAudit answer's ResMes is its field 1.
PaskAgent::ResMes ResultOf(const ApiReply& reply) {
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::AddLogAuditResponse>().result();
}

PaskAgent::ListLogAuditResponse List(ApiTestServer& api) {
  ApiReply reply = api.Call(kList, "{}");
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::ListLogAuditResponse>();
}

// "node_id path EVENT,EVENT" per entry.
std::vector<std::string> Entries(const PaskAgent::ListLogAuditResponse& list) {
  std::vector<std::string> lines;
  for (const auto& info : list.info()) {
    std::string line = info.node_id() + " " + info.path() + " ";
    // Events keep the order in which the answer holds them, so the expected strings check order as
    // well as content.
    for (int i = 0; i < info.event_size(); i++)
      line += (i ? "," : "") + PaskAgent::EventType_Name(info.event(i));
    lines.push_back(line);
  }
  return lines;
}

TEST(LogAuditServiceTest, AddAndDeleteWriteTheSettingAtTheMaster) {
  struct Case {
    const char* method;
    const char* json;
    std::string value;
    const char* result;
  };
  // ALL anywhere in the request replaces the whole list; otherwise the order of the request is
  // kept. The number 20 has no event name and adds an empty one, so FLUSH and 20 give
  // "FLUSH,:/var/log/lorm-audit.log".
  const Case cases[] = {
      {kAdd, R"({"event":["FLUSH","ALL","RENAME"]})", kAll + kFile, "add log audit successfully"},
      {kAdd, R"({"event":["ALL"]})", kAll + kFile, "add log audit successfully"},
      {kAdd, R"({"event":["MODS3","FLUSH"]})", "MODS3,FLUSH" + kFile, "add log audit successfully"},
      {kAdd, R"({"event":["FLUSH",20]})", "FLUSH," + kFile, "add log audit successfully"},
      {kDelete, R"({"event":["RENAME","ALL"]})", kAll + kFile, "delete log audit successfully"},
      {kDelete, R"({"event":["CREATE"]})", "CREATE" + kFile, "delete log audit successfully"},
  };
  ApiTestServer api;
  SettingsCluster c(api);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.json);
    // The cluster is shared by all cases, so the records are cleared to make the count of one
    // apply to this call alone.
    c.cluster.ClearRecords();
    PaskAgent::ResMes res = ResultOf(api.Call(tc.method, tc.json));
    EXPECT_EQ(res.error_code(), 0u);
    EXPECT_EQ(res.result(), tc.result);
    auto sent = c.cluster.Requests(ConfigMsg::kType);
    ASSERT_EQ(sent.size(), 1u);
    const auto* msg = sent[0]->As<ConfigMsg>();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->op, ConfigMsg::kOpWrite);
    EXPECT_EQ(msg->key, "log_audit");
    EXPECT_EQ(msg->value, tc.value);
    EXPECT_EQ(msg->node_type, 1);
    EXPECT_EQ(msg->node_id, 0u);
    // The value of a delete names the events to remove, in the same form as an add, so the flags
    // are what tells the two apart. The comparison is of pointers and works because the table
    // stores kDelete itself.
    EXPECT_EQ(msg->feature_flags, tc.method == kDelete ? 0x3u : 0u);
  }
}

TEST(LogAuditServiceTest, ListShowsWhatTheServersAuditAfterChanges) {
  ApiTestServer api;
  SettingsCluster c(api);
  c.AddMds(11);
  c.AddMds(12);
  EXPECT_EQ(ResultOf(api.Call(kAdd, R"({"event":["MODS3","FLUSH","RENAME"]})")).error_code(), 0u);
  // Delete takes FLUSH out of the three events set before it; the other two stay in their order.
  EXPECT_EQ(ResultOf(api.Call(kDelete, R"({"event":["FLUSH"]})")).error_code(), 0u);
  PaskAgent::ListLogAuditResponse list = List(api);
  EXPECT_EQ(list.result().error_code(), 0u);
  EXPECT_EQ(list.result().result(), "List log audit successfully");
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"11 /var/log/lorm-audit.log MODS3,RENAME",
                                                     "12 /var/log/lorm-audit.log MODS3,RENAME"}));
  // One request goes to each of the two metadata servers.
  EXPECT_EQ(c.cluster.Requests(ListLogAuditInfoMsg::kType).size(), 2u);
}

TEST(LogAuditServiceTest, ListKeepsTheServersThatAnswered) {
  struct Case {
    const char* what;
    std::vector<bool> reachable;
    uint32_t code;
    const char* result;
    size_t entries;
  };
  // One answer is enough for success, with the silent server simply left out. No answers and no
  // servers to ask give the same error.
  const Case cases[] = {
      {"one of three unreachable", {true, false, true}, 0, "List log audit successfully", 2},
      {"none answers", {false, false}, 3, "Communication with all node failed", 0},
      {"no metadata server", {}, 3, "Communication with all node failed", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    ApiTestServer api;
    SettingsCluster c(api);
    // Placed straight into the simulated settings, so this test does not depend on add working.
    c.settings.SetValue("log_audit", "FLUSH:/var/log/lorm-audit.log");
    for (size_t i = 0; i < tc.reachable.size(); i++) {
      // Ids count up from 21, so the unreachable server of the first case is 22 and the entries
      // expected are 21 and 23.
      const uint32_t id = 21 + static_cast<uint32_t>(i);
      if (tc.reachable[i]) {
        c.AddMds(id);
      } else {
        c.AddUnreachableMds(id);
      }
    }
    PaskAgent::ListLogAuditResponse list = List(api);
    EXPECT_EQ(list.result().error_code(), tc.code);
    EXPECT_EQ(list.result().result(), tc.result);
    EXPECT_EQ(static_cast<size_t>(list.info_size()), tc.entries);
    if (tc.entries == 2) {
      EXPECT_EQ(Entries(list), (std::vector<std::string>{"21 /var/log/lorm-audit.log FLUSH",
                                                         "23 /var/log/lorm-audit.log FLUSH"}));
      // The answer itself does not say that a server is missing; the log does.
      EXPECT_NE(api.Log().find("Communication with node=mds.mds22.22 failed"), std::string::npos) << api.Log();
    }
  }
}

TEST(LogAuditServiceTest, AnsweredNamesAreTrimmedAndUnknownOnesReadAsAll) {
  ApiTestServer api;
  SettingsCluster c(api);
  // The blank before RENAME is trimmed, the empty name between the two commas is dropped, and
  // NOSUCH, which is not an event, becomes ALL. The path is the one this server reports, not the
  // usual one.
  c.settings.SetServerAudit(c.AddMds(5), "FLUSH, RENAME,,NOSUCH", "/audit/mds5.log");
  PaskAgent::ListLogAuditResponse list = List(api);
  EXPECT_EQ(list.result().error_code(), 0u);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"5 /audit/mds5.log FLUSH,RENAME,ALL"}));
}

TEST(LogAuditServiceTest, FailuresAnswerTheirCodeAndTextUnderStatusOk) {
  enum Fault { kNone, kNoMaster, kUnreachable, kRefused };
  struct Case {
    Fault fault;
    const char* method;
    const char* json;
    uint32_t code;
    const char* result;
    const char* logged;
  };
  // The add without a master also has no events and still answers 3, which shows that the master
  // is looked up before the events are checked. An unreachable master and a refused write give the
  // caller the same answer, so the logged text is what separates them. The double space in two of
  // those texts is part of the match.
  const Case cases[] = {
      {kNone, kAdd, "{}", 20, "Failed to add log audit for event not specified.",
       "Failed to add log audit for event not specified"},
      {kNone, kDelete, "{}", 20, "Failed to delete log audit for event not specified.",
       "Failed to delete log audit for event not specified"},
      {kNoMaster, kAdd, "{}", 3, "Failed to reference master mgr",
       "Failed to add log audit because cannot ref master mgr"},
      {kNoMaster, kDelete, R"({"event":["FLUSH"]})", 3, "Failed to reference master mgr",
       "Failed to delete log audit because cannot ref master mgr"},
      {kNoMaster, kList, "{}", 3, "Failed to reference master mgr",
       "Failed to list log audit because cannot ref master mgr"},
      {kUnreachable, kAdd, R"({"event":["FLUSH"]})", 3, "Failed to add log audit because communicate error",
       "Failed to add log audit because failed to  communicate with master mgr"},
      {kUnreachable, kDelete, R"({"event":["FLUSH"]})", 3, "Failed to delete log audit because communicate error",
       "Failed to delete log audit because failed to  communicate with master mgr"},
      {kRefused, kAdd, R"({"event":["FLUSH"]})", 3, "Failed to add log audit because communicate error",
       "Failed to set config, err=InvalidArgument"},
      {kRefused, kDelete, R"({"event":["FLUSH"]})", 3, "Failed to delete log audit because communicate error",
       "Failed to set config, err=InvalidArgument"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.result);
    ApiTestServer api;
    SettingsCluster c(api);
    // With a metadata server present, the check below that no list request was sent shows that the
    // missing master stopped the call, not a lack of servers.
    c.AddMds(1);
    if (tc.fault == kNoMaster) c.masters.master = nullptr;
    if (tc.fault == kUnreachable) c.MakeMasterUnreachable();
    // Error 20 is returned for the write operation, and the agent logs it as InvalidArgument.
    if (tc.fault == kRefused) c.settings.script().Set(ConfigMsg::kType, ConfigMsg::kOpWrite, 20);
    PaskAgent::ResMes res = ResultOf(api.Call(tc.method, tc.json));
    EXPECT_EQ(res.error_code(), tc.code);
    EXPECT_EQ(res.result(), tc.result);
    EXPECT_NE(api.Log().find(tc.logged), std::string::npos) << api.Log();
    // A refusal before the exchange sends nothing.
    if (tc.fault == kNone || tc.fault == kNoMaster) {
      EXPECT_TRUE(c.cluster.Requests(ConfigMsg::kType).empty());
      EXPECT_TRUE(c.cluster.Requests(ListLogAuditInfoMsg::kType).empty());
    }
    // Whatever the failure, the setting must not exist at the master afterwards.
    EXPECT_EQ(c.settings.Value("log_audit"), std::nullopt);
  }
}

}  // namespace
}  // namespace log_audit_service_test
