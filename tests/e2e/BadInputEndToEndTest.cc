// Bad input through the real daemon's API, against the stand-in cluster:
// a NUL byte in a text of any method, an empty path where a method would
// act on the root, and paths beyond the file system's limits (4096 bytes, a
// name of 255) are answered with status OK, code 20 and a text naming the
// field, before any work runs or any request reaches the cluster, which the
// stand-in's request log and the agent's log show. The methods whose works
// bound their paths more tightly keep their own answers.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nschange/RenameMsg.h"
#include "net/messages/nschange/SetAttrMsg.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "proto/ApiSchema.h"
#include "proto/response.pb.h"
#include "support/WaitUntil.h"

namespace bad_input_end_to_end_test {
namespace {

namespace pb = google::protobuf;

// One metadata server holding /data with a file and a directory.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /data 11
entry file /data/file 11
entry dir /data/keep 11
)";

// What the works of the refused requests would have sent first: owner
// lookups and namespace changes at the metadata server, access-rule, QoS and
// quota records at the master. None of them is sent in the background (the
// quota listing is: the synchroniser asks for the quotas over their limits).
const uint16_t kWorkTypes[] = {
    LocateOwnerMDSMsg::kType,      DebugMsg::kType,          ListDirFromOffsetMsg::kType,
    GetEntryInfoMsg::kType,        MkDirMsg::kType,          RmDirMsg::kType,
    RenameMsg::kType,              SetAttrMsg::kType,        SetDirPatternMsg::kType,
    AddClientAccessMsg::kType,     DeleteClientAccessMsg::kType, ListClientAccessMapMsg::kType,
    DeleteQosInfoMsg::kType,       ListQosInfoMsg::kType,    DeleteProjectQuotaInfoMsg::kType,
};

// A path of exactly 1 MiB below /data, and a path whose last name is one
// byte longer than a name may be.
const std::string kHuge = "/data/" + std::string((1 << 20) - 6, 'n');
const std::string kLongName = "/data/" + std::string(256, 'n');
const std::string kTooLong = "Path is too long. field={}, length=1048576, limit=4096";
const std::string kNameTooLong = "Path component is too long. field={}, length=256, limit=255";

std::string With(std::string text, const std::string& field) { return text.replace(text.find("{}"), 2, field); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class BadInputEndToEndTest : public AgentApiTest {
 protected:
  void SetUp() override {
    requests_ = agent_.Dir().File("requests.log");
    StartAgent(kCluster, "Nodes added. added_node_count=1, node_type=mds", {"--request-log", requests_});
  }

  // One call of `method` (in full) with the serialized request `bytes`: the
  // status and the response's result record.
  std::pair<grpc::Status, PaskAgent::ResMes> Call(const pb::MethodDescriptor& method, const std::string& bytes) {
    std::string answer;
    grpc::Status status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(method), bytes, kCallLimit, &answer);
    const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(method.output_type());
    std::unique_ptr<pb::Message> response(prototype->New());
    EXPECT_TRUE(response->ParseFromString(answer)) << method.full_name();
    PaskAgent::ResMes result;
    for (int i = 0; i < method.output_type()->field_count(); i++) {
      const pb::FieldDescriptor* field = method.output_type()->field(i);
      if (field->message_type() == PaskAgent::ResMes::descriptor() && !field->is_repeated())
        result.CopyFrom(response->GetReflection()->GetMessage(*response, field));
    }
    return {status, result};
  }

  PaskAgent::ResMes CallJson(const std::string& method, const std::string& json) {
    auto found = agentcli::FindApiMethod(method);
    EXPECT_TRUE(found.Ok()) << method;
    if (!found.Ok()) return {};
    auto request = agentcli::RequestFromJson(**found, json);
    EXPECT_TRUE(request.Ok()) << method << " " << json.substr(0, 120);
    if (!request.Ok()) return {};
    auto [status, result] = Call(**found, *request);
    EXPECT_TRUE(status.ok()) << method << ": " << status.error_message();
    return result;
  }

  // How many requests of `type` the stand-in logged so far.
  size_t Logged(uint16_t type) const { return LoggedRequests(requests_, type); }

  // A valid listing of /data, then the wait (bounded) until the stand-in has
  // logged it: every request sent before it is logged by then.
  void SendMarker() {
    PaskAgent::ResMes listed = CallJson("PaskAgent.Acl/ListAcl", R"({"path": "/data"})");
    ASSERT_EQ(listed.error_code(), 12u) << listed.result();
    // The stand-in writes its log from another process, within the calls'
    // bound.
    (void)WaitUntil([&] { return Logged(ListClientAccessMapMsg::kType) > 0; }, kCallLimit,
                    std::chrono::milliseconds(50));
    ASSERT_EQ(Logged(ListClientAccessMapMsg::kType), 1u);
  }

  // Nothing but the marker reached the cluster, and no work ran.
  void ExpectNothingSent() {
    SendMarker();
    for (uint16_t type : kWorkTypes)
      EXPECT_EQ(Logged(type), type == ListClientAccessMapMsg::kType ? 1u : 0u) << "type " << type;
    EXPECT_EQ(agent_.LogCount("Incoming rpc request"), 0u) << agent_.Log().substr(0, 4000);
  }

  std::string requests_;
};

// The first text field of `type` in field order, searched depth first
// through singular messages: its dotted name and its path of fields.
std::optional<std::pair<std::string, std::vector<const pb::FieldDescriptor*>>> FirstText(const pb::Descriptor* type) {
  for (int i = 0; i < type->field_count(); i++) {
    const pb::FieldDescriptor* field = type->field(i);
    if (field->type() == pb::FieldDescriptor::TYPE_STRING) return std::make_pair(field->name(), std::vector{field});
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated()) {
      if (auto inner = FirstText(field->message_type())) {
        inner->second.insert(inner->second.begin(), field);
        return std::make_pair(field->name() + "." + inner->first, inner->second);
      }
    }
  }
  return std::nullopt;
}

// Every method of the schema whose request holds a text: a NUL byte in it
// is refused alike, with status OK and the field named, by the methods that
// answer on the request thread too.
TEST_F(BadInputEndToEndTest, ANulByteIsRefusedByEveryMethodAlike) {
  if (!channel_) return;
  size_t methods = 0;
  for (const pb::FileDescriptor* file : ApiSchemaFiles()) {
    for (int s = 0; s < file->service_count(); s++) {
      for (int m = 0; m < file->service(s)->method_count(); m++) {
        const pb::MethodDescriptor& method = *file->service(s)->method(m);
        auto text = FirstText(method.input_type());
        if (!text) continue;
        std::unique_ptr<pb::Message> request(
            pb::MessageFactory::generated_factory()->GetPrototype(method.input_type())->New());
        pb::Message* holder = request.get();
        for (size_t i = 0; i + 1 < text->second.size(); i++)
          holder = holder->GetReflection()->MutableMessage(holder, text->second[i]);
        const pb::FieldDescriptor* field = text->second.back();
        if (field->is_repeated())
          holder->GetReflection()->AddString(holder, field, std::string("/a\0b", 4));
        else
          holder->GetReflection()->SetString(holder, field, std::string("/a\0b", 4));
        auto [status, result] = Call(method, request->SerializeAsString());
        EXPECT_TRUE(status.ok()) << method.full_name() << ": " << status.error_message();
        EXPECT_EQ(result.error_code(), 20u) << method.full_name();
        EXPECT_EQ(result.result(), "Text holds a NUL byte. field=" + text->first) << method.full_name();
        methods++;
      }
    }
  }
  EXPECT_GT(methods, 0u);
  ExpectNothingSent();
}

// An empty path where the method would act on the root, and paths no
// server could hold, in every method that takes a path.
TEST_F(BadInputEndToEndTest, PathsBeyondTheLimitsAndMissingPathsAreRefusedBeforeAnythingIsSent) {
  if (!channel_) return;
  const std::string huge = Quoted(kHuge);
  const std::string name = Quoted(kLongName);
  const std::string ec = R"("stripe_size": "64K", "schema": "EC", "ec_blocksize": "4K")";
  struct Case {
    const char* method;
    std::string json;
    std::string result;
  };
  const Case cases[] = {
      // With the defaults of proto3, uid and gid 0: the root's owner would
      // become 0:0.
      {"PaskAgent.SetAttr/SetAttr", R"({"path": "", "access_mode": "755"})", "No path specified"},
      {"PaskAgent.SetEntry/SetEntry", R"({"path": "", )" + ec + "}", "No path specified"},
      {"PaskAgent.Rename/Rename", R"({"from_path": "", "to_path": "/data/moved"})", "No path specified"},
      {"PaskAgent.Rename/Rename", R"({"from_path": "/data/file", "to_path": ""})", "No path specified"},
      {"PaskAgent.MkDir/MkDir", R"({"path": )" + huge + "}", With(kTooLong, "path")},
      {"PaskAgent.MkDir/MkDir", R"({"path": )" + name + "}", With(kNameTooLong, "path")},
      {"PaskAgent.Rename/Rename", R"({"from_path": "/data/file", "to_path": )" + huge + "}",
       With(kTooLong, "to_path")},
      {"PaskAgent.Rename/Rename", R"({"from_path": )" + name + R"(, "to_path": "/data/b"})",
       With(kNameTooLong, "from_path")},
      // The first path is fine and stays: the request is refused whole.
      {"PaskAgent.RmDir/RmDir", R"({"path": ["/data/keep", )" + name + "]}", With(kNameTooLong, "path")},
      {"PaskAgent.ListDir/ListDir", R"({"path": )" + huge + "}", With(kTooLong, "path")},
      {"PaskAgent.SetAttr/SetAttr", R"({"path": )" + huge + R"(, "access_mode": "755"})", With(kTooLong, "path")},
      {"PaskAgent.SetEntry/SetEntry", R"({"path": )" + name + ", " + ec + "}", With(kNameTooLong, "path")},
      {"PaskAgent.GetEntry/GetEntry", R"({"path": )" + name + "}", With(kNameTooLong, "path")},
      {"PaskAgent.DumpInode/DumpInode", R"({"path": )" + huge + R"(, "type": "MDS"})", With(kTooLong, "path")},
      {"PaskAgent.Acl/AddAcl", R"({"path": )" + name + R"(, "id": "c1"})", With(kNameTooLong, "path")},
      {"PaskAgent.Acl/DeleteAcl", R"({"path": )" + huge + R"(, "id": "c1"})", With(kTooLong, "path")},
      {"PaskAgent.Acl/ListAcl", R"({"path": )" + huge + "}", With(kTooLong, "path")},
      {"PaskAgent.Qos/DeleteQos", R"({"path": )" + huge + R"(, "force": true})", With(kTooLong, "path")},
      {"PaskAgent.Qos/ListQos", R"({"path": )" + name + "}", With(kNameTooLong, "path")},
      {"PaskAgent.GetQosSla/GetQosSla", R"({"path": )" + huge + "}", With(kTooLong, "path")},
      {"PaskAgent.GetQuotaSla/QuotaSla", R"({"path": )" + name + "}", With(kNameTooLong, "path")},
      {"PaskAgent.ProjectQuota/ListProjectQuota", R"({"path": )" + huge + "}", With(kTooLong, "path")},
      {"PaskAgent.ProjectQuota/DeleteProjectQuota", R"({"path": )" + name + "}", With(kNameTooLong, "path")},
      {"PaskAgent.Recycle/ListFilesInRecycle", R"({"id": 1, "dir_path": )" + huge + "}",
       With(kTooLong, "dir_path")},
      {"PaskAgent.Recycle/RecycleFile", R"({"id": 1, "path": )" + name + R"(, "eid": "e1", "owner_mds_id": 11})",
       With(kNameTooLong, "path")},
      {"PaskAgent.Recycle/DeleteFile", R"({"id": 1, "path": )" + huge + R"(, "eid": "e1", "owner_mds_id": 11})",
       With(kTooLong, "path")},
      {"PaskAgent.BucketLink/ImportBucketLink", R"({"link_id": 1, "import_config": {"prefix": )" + huge + "}}",
       With(kTooLong, "import_config.prefix")},
      {"PaskAgent.BucketLink/ExportBucketLink", R"({"link_id": 1, "export_config": {"prefix": )" + name + "}}",
       With(kNameTooLong, "export_config.prefix")},
      {"PaskAgent.BucketLink/BucketLinkSubscribeOps", R"({"link_id": 1, "sub_config": {"prefix": )" + huge + "}}",
       With(kTooLong, "sub_config.prefix")},
      {"PaskAgent.Task/CreateTask", R"({"load_id": 1, "type": "kBucketlink", "op": "kPreLoad", "threads": 1, "path": )" +
                                        huge + "}",
       With(kTooLong, "path")},
      {"PaskAgent.Task/CreateTask",
       R"({"load_id": 1, "type": "kProjectQuota", "op": "kDeleteQuota", "path": "/data", "delete_projectquota": {"path": )" +
           name + "}}",
       With(kNameTooLong, "delete_projectquota.path")},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = CallJson(c.method, c.json);
    EXPECT_EQ(result.error_code(), 20u) << c.method << " " << c.json.substr(0, 80);
    EXPECT_EQ(result.result(), c.result) << c.method << " " << c.json.substr(0, 80);
  }
  ExpectNothingSent();
  EXPECT_TRUE(agent_.WaitForLog(
      "Refused a request for its path: No path specified. request=SetAttrRequest, field=path", kCallLimit));
}

// The limits are the file system's own: its longest name goes through.
TEST_F(BadInputEndToEndTest, TheLongestNameIsMade) {
  if (!channel_) return;
  const std::string path = "/data/" + std::string(255, 'n');
  PaskAgent::ResMes made = CallJson("PaskAgent.MkDir/MkDir", R"({"path": )" + Quoted(path) + "}");
  EXPECT_EQ(made.error_code(), 0u) << made.result();
  EXPECT_EQ(made.result(), "Make dir successfully.");
  PaskAgent::ResMes entry = CallJson("PaskAgent.GetEntry/GetEntry", R"({"path": )" + Quoted(path) + "}");
  EXPECT_EQ(entry.result(), "Get entry successfully.");
}

// The works that bound their paths to 1023 bytes and 16 levels answer a
// path beyond the file system's limits with their own texts.
TEST_F(BadInputEndToEndTest, MethodsWithTheirOwnBoundsKeepTheirAnswers) {
  if (!channel_) return;
  const std::string huge = Quoted(kHuge);
  struct Case {
    const char* method;
    std::string json;
    std::string result;
  };
  const Case cases[] = {
      {"PaskAgent.Qos/AddQos", R"({"mops": 10, "path": )" + huge + "}",
       "Limit(dir_len < 1024, dir_layer <= 16) to add qos path. path=" + kHuge + "/"},
      {"PaskAgent.ProjectQuota/AddOrUpdateProjectQuota", R"({"path": )" + huge + "}",
       "Failed to check quota config, limit dir_len < 1024, dir_layer <=16."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = CallJson(c.method, c.json);
    EXPECT_EQ(result.error_code(), 20u) << c.method;
    EXPECT_EQ(result.result(), c.result) << c.method;
  }
}

}  // namespace
}  // namespace bad_input_end_to_end_test
