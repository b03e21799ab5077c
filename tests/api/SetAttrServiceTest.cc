// The SetAttr service over gRPC against the stand-in: what each request
// puts on the wire (valid bits, the mode with its file-type bits, ids,
// times, feature flags), the requests refused before anything is sent, and
// the failures of the lookup and of the owner's answer.
#include <gtest/gtest.h>

#include "api/EntryApiCluster.h"
#include "net/messages/nschange/SetAttrMsg.h"
#include "proto/setattr.pb.h"

namespace set_attr_service_test {
namespace {

using entrytest::EntryApiCluster;
using Response = PaskAgent::SetAttrResponse;

const char kMethod[] = "PaskAgent.SetAttr/SetAttr";
constexpr int32_t kUnchanged = -1;  // 4294967295 as the message's signed field

class SetAttrServiceTest : public testing::Test {
 protected:
  SetAttrServiceTest() {
    e_.c.Dir("/d", 1);
    e_.c.File("/d/f", 1);
    e_.c.Apply();
  }

  PaskAgent::ResMes Set(const std::string& json) {
    return EntryApiCluster::Parse<Response>(e_.api.Call(kMethod, json)).result();
  }
  std::vector<sim::SimRequestPtr> Sent() const { return e_.c.cluster.Requests(SetAttrMsg::kType); }

  EntryApiCluster e_;
};

TEST_F(SetAttrServiceTest, EachRequestSendsItsValidBitsAndValues) {
  const char kNoIds[] = R"("uid":4294967295,"gid":4294967295)";
  struct Case {
    std::string json;
    int32_t valid;
    int32_t mode;
    uint16_t flags;
    uint32_t uid;
    uint32_t gid;
  };
  const Case cases[] = {
      {std::string(R"({"path":"/d","accessMode":"755",)") + kNoIds + "}", 0x01, 040755, 0x10, 4294967295u, 4294967295u},
      {std::string(R"({"path":"/d/f","accessMode":"644","uid":5,"gid":4294967295})"), 0x03, 0100644, 0x10, 5,
       4294967295u},
      // An access time alone keeps the mode as every bit set.
      {std::string(R"({"path":"/d","atimeSecs":"100","atimeNano":"7",)") + kNoIds + "}", 0x10, kUnchanged, 0x18,
       4294967295u, 4294967295u},
      {std::string(R"({"path":"/d","mtimeSecs":"100","mtimeNano":"0","accessMode":"700",)") + kNoIds + "}", 0x09,
       040700, 0x18, 4294967295u, 4294967295u},
      // "-1" and the empty text keep the mode; ids 0 make root the owner.
      {R"({"path":"/d","accessMode":"-1"})", 0x06, kUnchanged, 0x10, 0, 0},
      {R"({"path":"/d","accessMode":""})", 0x06, kUnchanged, 0x10, 0, 0},
      // A text without a leading octal number asks for mode 0000.
      {std::string(R"({"path":"/d","accessMode":"8",)") + kNoIds + "}", 0x01, 040000, 0x10, 4294967295u, 4294967295u},
  };
  for (const Case& k : cases) {
    e_.c.cluster.ClearRecords();
    const PaskAgent::ResMes res = Set(k.json);
    EXPECT_EQ(res.error_code(), 0u) << k.json;
    EXPECT_EQ(res.result(), "Set attr successfully") << k.json;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << k.json;
    const auto* msg = sent[0]->As<SetAttrMsg>();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->valid_attrs, k.valid) << k.json;
    EXPECT_EQ(msg->mode, k.mode) << k.json;
    EXPECT_EQ(msg->feature_flags, k.flags) << k.json;
    EXPECT_EQ(msg->uid, k.uid) << k.json;
    EXPECT_EQ(msg->gid, k.gid) << k.json;
    if (k.flags & SetAttrMsg::kWithNanos) {
      EXPECT_EQ(msg->atime.sec, k.valid & 0x10 ? 100 : -1) << k.json;
      EXPECT_EQ(msg->mtime.sec, k.valid & 0x08 ? 100 : -1) << k.json;
    }
  }
}

TEST_F(SetAttrServiceTest, InvalidRequestsAreRefusedWithNothingSent) {
  const char* const cases[] = {
      R"({"path":"/d","accessMode":"1777","uid":4294967295,"gid":4294967295})",
      R"({"path":"/d","accessMode":"1000"})",
      // Nothing to change: a time needs both its fields.
      R"({"path":"/d","uid":4294967295,"gid":4294967295,"mtimeSecs":"5"})",
      R"({"path":"/d","uid":4294967295,"gid":4294967295})",
      R"({"path":"/d","uid":4294967295,"gid":4294967295,"mtimeSecs":"-5","mtimeNano":"0"})",
      R"({"path":"/d","accessMode":"700","atimeSecs":"1","atimeNano":"-3"})",
  };
  for (const char* json : cases) {
    const PaskAgent::ResMes res = Set(json);
    EXPECT_EQ(res.error_code(), 20u) << json;
    EXPECT_EQ(res.result(), "Invalid param!") << json;
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SetAttrServiceTest, FailuresOfTheLookupAndOfTheOwner) {
  PaskAgent::ResMes res = Set(R"({"path":"/nope","accessMode":"755"})");
  EXPECT_EQ(res.error_code(), 3u);
  EXPECT_EQ(res.result(), "Failed to get entry and owner from path.");
  // Even an invalid request: the lookup comes first.
  res = Set(R"({"path":"/nope","accessMode":"1777"})");
  EXPECT_EQ(res.error_code(), 3u);

  e_.c.names.results().Set(SetAttrMsg::kType, sim::SimResultScript::kAnyOp, LormErr_PermissionDenied, 1);
  res = Set(R"({"path":"/d/f","accessMode":"600"})");
  EXPECT_EQ(res.error_code(), static_cast<uint32_t>(LormErr_PermissionDenied));
  EXPECT_EQ(res.result(), "Node encountered an error on file f");

  e_.c.cluster.SetFault(SetAttrMsg::kType, sim::SimFault::Close());
  res = Set(R"({"path":"/d/f","accessMode":"600"})");
  EXPECT_EQ(res.error_code(), 3u);
  EXPECT_EQ(res.result(), "Communication with node 1 failed");
}

TEST_F(SetAttrServiceTest, AbsentTimesReachTheWireAsMinusOne) {
  // Only the modification seconds are given: the three others arrive as -1
  // and the time is not set; the uid makes the request valid.
  const PaskAgent::ResMes res = Set(R"({"path":"/d","uid":9,"gid":4294967295,"mtimeSecs":"0"})");
  EXPECT_EQ(res.error_code(), 0u) << res.result();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* msg = sent[0]->As<SetAttrMsg>();
  EXPECT_EQ(msg->valid_attrs, 0x02);
  EXPECT_EQ(msg->feature_flags, SetAttrMsg::kAgentRequest);
  EXPECT_EQ(msg->mtime.sec, 0);
  EXPECT_EQ(msg->atime.sec, -1);
}

}  // namespace
}  // namespace set_attr_service_test
