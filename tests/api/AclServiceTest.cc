/*
 * Drives the access-rule service through a real gRPC server whose master is a fake peer. Each call
 * goes out as JSON, and the answer is parsed back into a message to compare its code and text. The
 * tests cover rules that are added, listed and deleted, requests that are refused, and calls made
 * while there is no master. Failures are expected inside the result message, with the gRPC status
 * still OK.
 */
#include <gtest/gtest.h>

#include "api/AclImpl.h"
#include "api/ApiTestServer.h"
#include "proto/acl.pb.h"

namespace acl_service_test {
namespace {

// Keeps the order of the answer, so comparisons check the order of the rules as well as their
// content.
std::vector<std::pair<std::string, std::string>> Lines(const PaskAgent::ListAclResponse& response) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& info : response.acl_info_list()) lines.emplace_back(info.path(), info.response());
  return lines;
}

// Also used for delete and list answers: protobuf accepts fields that AddAclResponse does not
// know, so only the shared first field matters. The checks are EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
PaskAgent::ResMes ResultOf(const ApiReply& reply, const std::string& method) {
  EXPECT_TRUE(reply.status.ok()) << method << ": " << reply.status.error_message();
  PaskAgent::AddAclResponse response;  // every Acl answer has its ResMes as field 1
  EXPECT_TRUE(response.ParseFromString(reply.bytes));
  return response.result();
}

// The steps build on each other: two rules for one path, one by address and one by client id, are
// added, then listed, and then one of them is deleted.
TEST(AclServiceTest, AddListAndDeleteChangeTheMastersRules) {
  ApiTestServer api;
  auto add = api.Call("PaskAgent.Acl/AddAcl", R"({"path":"//data/","ip":"10.1.2.[5-9]","mode":"RO"})");
  // The path comes back normalised, "//data/" as "/data", and the field that was not given stays
  // in the text with nothing after it.
  EXPECT_EQ(ResultOf(add, "add").result(), "Add acl successfully. path=/data, ip=10.1.2.[5-9], id=");
  add = api.Call("PaskAgent.Acl/AddAcl", R"({"path":"/data","id":"client-a"})");
  EXPECT_EQ(ResultOf(add, "add").error_code(), 0u);

  auto list = api.Call("PaskAgent.Acl/ListAcl", R"({"path":"/data"})");
  ASSERT_TRUE(list.status.ok());
  auto listed = list.As<PaskAgent::ListAclResponse>();
  EXPECT_EQ(listed.result().error_code(), 0u);
  EXPECT_EQ(listed.result().result(), "List acl successfully. path=/data");
  using Line = std::pair<std::string, std::string>;
  // The second add named no mode and is listed as rw, so that is the default. "RO" was accepted in
  // capitals and is listed in lower case.
  EXPECT_EQ(Lines(listed), (std::vector<Line>{{"/data", "10.1.2.[5-9]      ro"}, {"/data", "client-a      rw"}}));

  auto del = api.Call("PaskAgent.Acl/DeleteAcl", R"({"path":"/data","id":"client-a"})");
  EXPECT_EQ(ResultOf(del, "delete").result(), "Delete acl successfully. path=/data, ip=, id=client-a");
  listed = api.Call("PaskAgent.Acl/ListAcl", R"({"path":"/data"})").As<PaskAgent::ListAclResponse>();
  // Deleting by id must leave the address rule of the same path in place.
  EXPECT_EQ(Lines(listed), (std::vector<Line>{{"/data", "10.1.2.[5-9]      ro"}}));
}

TEST(AclServiceTest, FailuresAnswerWithTheirCodeAndTextUnderStatusOk) {
  struct Case {
    const char* method;
    const char* json;
    uint32_t code;
    const char* result;
  };
  // Exactly one of ip and id must be given, so both together and neither are refused with the same
  // text. A prefix of 33 is beyond the 32 bits of an IPv4 address. The delete of an unknown id and
  // the list of a path without rules have codes of their own, 28 and 12.
  const Case cases[] = {
      {"PaskAgent.Acl/AddAcl", R"({"path":"/data","ip":"10.0.0.1","id":"c1"})", 20,
       "Choose one between acl_id and acl_ip"},
      {"PaskAgent.Acl/AddAcl", R"({"path":"/data"})", 20, "Choose one between acl_id and acl_ip"},
      {"PaskAgent.Acl/AddAcl", R"({"path":"/data","ip":"2001:db8::/abc"})", 20, "IP is invalid. ip=2001:db8::/abc"},
      {"PaskAgent.Acl/AddAcl", R"({"path":"/data","ip":"10.0.0.0/33"})", 20, "IP is invalid. ip=10.0.0.0/33"},
      {"PaskAgent.Acl/AddAcl", R"({"path":"a/b","id":"c1"})", 20, "Path is invalid. path=a/b"},
      {"PaskAgent.Acl/AddAcl", R"({"path":"/nodir","id":"c1"})", 20, "Path is invalid. path=/nodir"},
      {"PaskAgent.Acl/AddAcl", R"({"path":"/data","id":"c1","mode":7})", 20, "Mode is invalid. mode=7"},
      {"PaskAgent.Acl/DeleteAcl", R"({"path":"/data"})", 20, "Choose one between acl_id and acl_ip"},
      {"PaskAgent.Acl/DeleteAcl", R"({"path":"/data","id":"nobody"})", 28, "Failed to delete acl without record"},
      {"PaskAgent.Acl/DeleteAcl", R"({"ip":"10.0.0.1"})", 20, "Path is invalid. path="},
      {"PaskAgent.Acl/ListAcl", R"({"path":"/empty"})", 12, "Path=/empty is not exist"},
  };
  ApiTestServer api;
  for (const auto& c : cases) {
    auto res = ResultOf(api.Call(c.method, c.json), c.json);
    EXPECT_EQ(res.error_code(), c.code) << c.json;
    EXPECT_EQ(res.result(), c.result) << c.json;
  }
  // No refused add reached the master.
  auto sent = api.peer.Locked([&] { return api.peer.sent; });
  // Looks only for adds, since a delete or a list from the table may have been sent.
  for (const auto& s : sent) EXPECT_NE(s.kind, "add") << s.path;
}

TEST(AclServiceTest, WithoutMasterEachMethodSaysSo) {
  ApiTestServer api;
  // Changed under the peer's lock, because the server's workers run on other threads.
  api.peer.Locked([&] { return api.peer.master = false; });
  struct Case {
    const char* method;
    const char* json;
    uint32_t code;
  };
  // The text is the same for the three methods but the code is not: 20 for add, 5 for delete and 3
  // for list.
  const Case cases[] = {{"PaskAgent.Acl/AddAcl", R"({"path":"/data","id":"c1"})", 20},
                        {"PaskAgent.Acl/DeleteAcl", R"({"path":"/data","id":"c1"})", 5},
                        {"PaskAgent.Acl/ListAcl", R"({"path":"/data"})", 3}};
  for (const auto& c : cases) {
    auto res = ResultOf(api.Call(c.method, c.json), c.method);
    EXPECT_EQ(res.error_code(), c.code) << c.method;
    EXPECT_EQ(res.result(), "Failed to reference master mgr") << c.method;
  }
}

}  // namespace
}  // namespace acl_service_test
