// The CidrPriority service against the stand-in master: the value written
// and read back as it is, the ConfigMsg each call sends, and every failure
// under status OK with its code and text.
#include <gtest/gtest.h>

#include "api/SettingsCluster.h"
#include "net/messages/config/ConfigMsg.h"
#include "proto/cidrpriority.pb.h"

namespace cidr_priority_service_test {
namespace {

using std::chrono::milliseconds;
using settingstest::SettingsCluster;

// The full gRPC names of the two calls. The failure table keeps these pointers and later tests
// `c.method == kGet` by address, so its rows have to use the constants themselves and not a
// literal with the same text.
const char kGet[] = "PaskAgent.CidrPriority/GetCidrPriority";
const char kSet[] = "PaskAgent.CidrPriority/SetCidrPriority";

// A refusal from the service still arrives under status OK, so a status that isn't OK counts as a
// test failure here. EXPECT is used because an ASSERT can't return from a function that has a
// result.
PaskAgent::GetCidrPriResponse Get(ApiTestServer& api) {
  ApiReply reply = api.Call(kGet, "{}");
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::GetCidrPriResponse>();
}

// Takes the request as raw JSON so that a test can leave the value field out altogether, as "{}"
// does further down.
PaskAgent::ResMes Set(ApiTestServer& api, const std::string& json) {
  ApiReply reply = api.Call(kSet, json);
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::SetCidrPriResponse>().result();
}

TEST(CidrPriorityServiceTest, SetValueIsReadBackUnchanged) {
  ApiTestServer api;
  SettingsCluster c(api);
  // The blanks at the start and before a comma, and the "x" that is no CIDR, would be lost or
  // refused if any step between the call and the store trimmed or checked the value.
  const std::string value = " 10.0.0.0/8,192.168.1.0/24 ,x";
  PaskAgent::ResMes set = Set(api, R"({"value":" 10.0.0.0/8,192.168.1.0/24 ,x"})");
  EXPECT_EQ(set.error_code(), 0u);
  EXPECT_EQ(set.result(), "Set cidr priority successfully");
  EXPECT_EQ(c.settings.Value("cidr_priority"), value);

  PaskAgent::GetCidrPriResponse got = Get(api);
  EXPECT_EQ(got.result().error_code(), 0u);
  EXPECT_EQ(got.result().result(), "Get cidr priority successfully");
  EXPECT_EQ(got.value(), value);

  // Filtered by type and kept in call order: the write from Set comes first, the read from Get
  // second.
  auto sent = c.cluster.Requests(ConfigMsg::kType);
  ASSERT_EQ(sent.size(), 2u);
  struct Want {
    int32_t op;
    std::string value;
  };
  const Want wants[] = {{ConfigMsg::kOpWrite, value}, {ConfigMsg::kOpRead, ""}};
  for (size_t i = 0; i < 2; i++) {
    const auto* msg = sent[i]->As<ConfigMsg>();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->op, wants[i].op);
    EXPECT_EQ(msg->key, "cidr_priority");
    EXPECT_EQ(msg->value, wants[i].value);
    EXPECT_EQ(msg->node_type, 4);
    EXPECT_EQ(msg->node_id, 0u);
    EXPECT_EQ(msg->feature_flags, 0u);
  }
  // Each call refreshed the cluster map before it looked for the master.
  EXPECT_EQ(c.init_commons.load(), 2);
}

TEST(CidrPriorityServiceTest, EmptyValueIsSentAndAnUnsetValueReadsEmpty) {
  ApiTestServer api;
  SettingsCluster c(api);
  // Never written: the answer carries no value at all.
  PaskAgent::GetCidrPriResponse got = Get(api);
  EXPECT_EQ(got.result().error_code(), 0u);
  EXPECT_EQ(got.result().result(), "Get cidr priority successfully");
  EXPECT_EQ(got.value(), "");

  // Stored first so that the empty value read below can only come from the Set that follows.
  // Without it the check would hold even if nothing had been written.
  c.settings.SetValue("cidr_priority", "10.0.0.0/8");
  EXPECT_EQ(Set(api, "{}").error_code(), 0u);
  EXPECT_EQ(c.settings.Value("cidr_priority"), "");
  // The Get above has already sent a ConfigMsg of its own, a read, so the check of the op makes
  // sure that this one is the write.
  auto sent = c.cluster.WaitForRequest(ConfigMsg::kType, milliseconds(5000), 1);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->As<ConfigMsg>()->op, ConfigMsg::kOpWrite);
  EXPECT_EQ(sent->As<ConfigMsg>()->value, "");
}

TEST(CidrPriorityServiceTest, FailuresAnswerTheirCodeAndTextUnderStatusOk) {
  enum Fault { kNoMaster, kUnreachable, kNotMaster };
  struct Case {
    Fault fault;
    const char* method;
    uint32_t code;
    const char* result;
  };
  // The first two faults give the same text for both calls. The third names the call and the
  // error, and answers code 1 although the master's own result is 35.
  const Case cases[] = {
      {kNoMaster, kGet, 20, "Failed to reference master mgr"},
      {kNoMaster, kSet, 20, "Failed to reference master mgr"},
      {kUnreachable, kGet, 3, "Failed to communicate with mgr"},
      {kUnreachable, kSet, 3, "Failed to communicate with mgr"},
      {kNotMaster, kGet, 1, "Failed to get cidr priority, error = MgrNotMaster"},
      {kNotMaster, kSet, 1, "Failed to set cidr priority, error = MgrNotMaster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.result);
    // A new server and cluster for each row, so that a fault set up for one row can't reach the
    // next.
    ApiTestServer api;
    SettingsCluster cluster(api);
    cluster.settings.SetValue("cidr_priority", "10.0.0.0/8");
    if (c.fault == kNoMaster) cluster.masters.master = nullptr;
    if (c.fault == kUnreachable) cluster.MakeMasterUnreachable();
    if (c.fault == kNotMaster) cluster.settings.script().Set(ConfigMsg::kType, sim::SimResultScript::kAnyOp, 35);
    ApiReply reply = api.Call(c.method, c.method == kGet ? "{}" : R"({"value":"192.168.0.0/16"})");
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    // Both responses hold their ResMes; the read's is field 2.
    PaskAgent::ResMes res = c.method == kGet ? reply.As<PaskAgent::GetCidrPriResponse>().result()
                                             : reply.As<PaskAgent::SetCidrPriResponse>().result();
    EXPECT_EQ(res.error_code(), c.code);
    EXPECT_EQ(res.result(), c.result);
    if (c.method == kGet) {
      EXPECT_EQ(reply.As<PaskAgent::GetCidrPriResponse>().value(), "");
    }
    EXPECT_EQ(cluster.settings.Value("cidr_priority"), "10.0.0.0/8");
    EXPECT_NE(api.Log().find(c.result), std::string::npos);
  }
}

}  // namespace
}  // namespace cidr_priority_service_test
