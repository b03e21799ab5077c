// Method lookup, the JSON mapping of requests and answers, and the generic
// call, against the generated schema and a loopback server.
#include "agent-cli/ApiCall.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "FakeAclServer.h"
#include "proto/cidrpriority.pb.h"
#include "proto/tiering.pb.h"

namespace agentcli {
namespace {

using namespace std::chrono_literals;

// Looks up a method that the test expects to exist. EXPECT is used because ASSERT needs a function
// returning void. The first dereference opens the result and the second follows the descriptor
// pointer in it, so the reference does not point into the local result.
const google::protobuf::MethodDescriptor& Method(const std::string& name) {
  const auto method = FindApiMethod(name);
  EXPECT_TRUE(method.Ok()) << method.Text();
  return **method;
}

// The leading slash is optional in the name given, while the path built from the method has it in
// both cases: "PaskAgent.Acl/ListAcl" and "/PaskAgent.Tiering/PauseTiering" both end up with one.
TEST(ApiCallTest, FindsMethodsByTheirFullName) {
  const struct {
    std::string name;
    std::string path;  // empty: refused
  } cases[] = {
      {"PaskAgent.Acl/ListAcl", "/PaskAgent.Acl/ListAcl"},
      {"/PaskAgent.Tiering/PauseTiering", "/PaskAgent.Tiering/PauseTiering"},
      {"PaskAgent.GetQuotaSla/QuotaSla", "/PaskAgent.GetQuotaSla/QuotaSla"},
      {"PaskAgent.Tiering/StatTiering", "/PaskAgent.Tiering/StatTiering"},
      {"PaskAgent.Acl/listacl", ""},      // names are case-sensitive
      {"PaskAgent.Acl/AddQos", ""},       // a method of another service
      {"PaskAgent.Nope/ListAcl", ""},
      {"Acl/ListAcl", ""},                // the package is part of the name
      {"PaskAgent.Acl.ListAcl", ""},
      {"PaskAgent.Acl/ListAcl/", ""},
      {"PaskAgent.Acl/", ""},
      {"/", ""},
      {"", ""},
      {"google.protobuf.Empty/X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto method = FindApiMethod(c.name);
    if (c.path.empty()) {
      EXPECT_FALSE(method.Ok());
      EXPECT_EQ(method.Code(), LormErr_InvalidArgument);
      // The refusal has to quote the name as it was typed. For the empty name this check holds for
      // any text.
      EXPECT_NE(method.Text().find(c.name), std::string::npos) << method.Text();
    } else {
      // Must stop the test on failure, as the next line dereferences the result.
      ASSERT_TRUE(method.Ok()) << method.Text();
      EXPECT_EQ(ApiMethodPath(**method), c.path);
    }
  }
}

// Compares the encoded request byte by byte with the protobuf wire format. The AddAcl row adds up
// to 15 bytes: 4 for the path, 9 for the ip and 2 for the mode. The log level -1 takes 11, one for
// the tag and ten for a negative varint.
TEST(ApiCallTest, RequestsTravelAsTheirWireBytes) {
  const struct {
    std::string method;
    std::string json;
    // Rows with bytes give their length, because a literal such as "\x30\x00" would otherwise end
    // at the zero byte. Some literals are split in two, since a hex escape would swallow following
    // letters such as "ab" as further digits.
    std::string bytes;
  } cases[] = {
      {"PaskAgent.CidrPriority/SetCidrPriority", R"({"value":"ab"})", std::string("\x0a\x02" "ab", 4)},
      {"PaskAgent.Acl/AddAcl", R"({"path":"/d","ip":"1.2.3.4","mode":"RO"})",
       std::string("\x0a\x02/d\x12\x07" "1.2.3.4\x20\x01", 15)},
      // JSON names and the schema's names are both accepted.
      {"PaskAgent.SetLogLevel/SetLogLevel", R"({"logLevel":"TRACE"})", std::string("\x08\x05", 2)},
      {"PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":"WARN"})", std::string("\x08\x02", 2)},
      // Values outside an enum reach the server unchanged, negative ones too.
      {"PaskAgent.Acl/AddAcl", R"({"mode":7})", std::string("\x20\x07", 2)},
      {"PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":-1})",
       std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
      // An explicit 0 of a time that tracks presence is sent; a default is not.
      {"PaskAgent.SetAttr/SetAttr", R"({"mtime_secs":"0"})", std::string("\x30\x00", 2)},
      {"PaskAgent.SetAttr/SetAttr", R"({"uid":0})", ""},
      {"PaskAgent.Mkfs/Mkfs", "{}", ""},
      {"PaskAgent.RmDir/RmDir", R"({"path":["/a","/b"]})", std::string("\x1a\x02/a\x1a\x02/b", 8)},
  };
  for (const auto& c : cases) {
    // A method occurs in several rows, so the trace needs the JSON as well.
    SCOPED_TRACE(c.method + " " + c.json);
    const auto bytes = RequestFromJson(Method(c.method), c.json);
    ASSERT_TRUE(bytes.Ok()) << bytes.Text();
    EXPECT_EQ(*bytes, c.bytes);
  }
}

// Each of these must fail in the JSON mapping itself, before there are bytes to send. No server is
// started here.
TEST(ApiCallTest, RefusesRequestsThatDoNotMatchTheirMessage) {
  const struct {
    std::string method;
    std::string json;
  } cases[] = {
      {"PaskAgent.Acl/ListAcl", R"({"path":)"},          // malformed
      {"PaskAgent.Acl/ListAcl", R"({"pth":"/a"})"},       // unknown field
      {"PaskAgent.Acl/ListAcl", R"({"path":5})"},         // wrong type
      {"PaskAgent.Acl/AddAcl", R"({"mode":"RX"})"},       // unknown enum name
      {"PaskAgent.Qos/AddQos", R"({"rbps":-1})"},         // negative unsigned
      {"PaskAgent.Acl/ListAcl", R"(["/a"])"},             // not an object
      {"PaskAgent.Acl/ListAcl", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto bytes = RequestFromJson(Method(c.method), c.json);
    EXPECT_FALSE(bytes.Ok());
    EXPECT_EQ(bytes.Code(), LormErr_InvalidArgument);
    // The text must name the message the JSON was meant for, as in ListAclRequest, so that the
    // user knows which fields to look up.
    EXPECT_NE(bytes.Text().find(Method(c.method).input_type()->name()), std::string::npos) << bytes.Text();
  }
}

// Fields holding their default are printed too, and 64-bit counts appear as quoted strings, as the
// protobuf JSON mapping has it. An absent sub-message is left out: the empty ListAcl answer shows
// its empty list but no result.
TEST(ApiCallTest, AnswersPrintEveryFieldUnderTheSchemaNames) {
  PaskAgent::GetCidrPriResponse cidr;
  cidr.set_value("x");
  cidr.mutable_result()->set_error_code(20);
  cidr.mutable_result()->set_result("bad");
  PaskAgent::InfoTieringResponse info;
  // Here result is a plain number, whereas the other two answers built in this test hold a message
  // under that name.
  info.set_result(3);
  PaskAgent::TieringRecord* record = info.add_records();
  record->set_tiering_id(2);
  // The cast stores a number without a name in the enum. It must survive the round trip and print
  // as 9 instead of failing the answer.
  record->set_status(static_cast<PaskAgent::TieringRecord::Status>(9));  // unknown to the schema
  PaskAgent::PauseTieringResponse pause;
  // Calling the accessor is enough to make the sub-message present with default values, which is
  // why the expected text has a result with error_code 0.
  pause.mutable_result();

  const struct {
    std::string method;
    std::string bytes;
    std::string json;
  } cases[] = {
      {"PaskAgent.CidrPriority/GetCidrPriority", cidr.SerializeAsString(),
       R"({"value":"x","result":{"error_code":20,"result":"bad"}})"},
      {"PaskAgent.Tiering/InfoTiering", info.SerializeAsString(),
       R"({"result":3,"records":[{"tiering_id":2,"status":9,"start_time":"","end_time":"",)"
       R"("total":"0","success":"0","failed":"0","noent":"0","beused":"0"}]})"},
      {"PaskAgent.Tiering/PauseTiering", pause.SerializeAsString(),
       R"({"status":false,"result":{"error_code":0,"result":""}})"},
      {"PaskAgent.Acl/ListAcl", "", R"({"acl_info_list":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const auto json = ResponseToJson(Method(c.method), c.bytes);
    ASSERT_TRUE(json.Ok()) << json.Text();
    EXPECT_EQ(*json, c.json);
  }
}

TEST(ApiCallTest, AnswerThatDoesNotDecodeIsAnError) {
  // The second byte announces five bytes of content but only two follow, so the parser runs out of
  // input.
  const auto json = ResponseToJson(Method("PaskAgent.Acl/ListAcl"), std::string("\x12\x05" "ab", 4));
  EXPECT_FALSE(json.Ok());
  EXPECT_NE(json.Text().find("ListAclResponse"), std::string::npos) << json.Text();
}

// Uses raw message bytes in both directions, without any JSON, and then checks that a server's
// status code and message come back unchanged.
TEST(ApiCallTest, CallCarriesBytesBothWaysAndReportsTheServersStatus) {
  FakeAclServer server;
  // One channel serves the successful call and all the failing ones, so an error status must not
  // spoil it for the next call.
  const auto channel = grpc::CreateChannel(server.Address(), grpc::InsecureChannelCredentials());

  PaskAgent::ListAclRequest request;
  request.set_path("/data");
  std::string bytes;
  // The path needs its leading slash here: this is the form gRPC sends, not the name a user types.
  ASSERT_TRUE(CallUnary(channel, "/PaskAgent.Acl/ListAcl", request.SerializeAsString(), 10s, &bytes).ok());
  PaskAgent::ListAclResponse response;
  ASSERT_TRUE(response.ParseFromString(bytes));
  // Guards the index on the next line.
  ASSERT_EQ(response.acl_info_list_size(), 1);
  EXPECT_EQ(response.acl_info_list(0).path(), "/data");

  const struct {
    std::string path;
    grpc::StatusCode code;
    std::string message;
  } failures[] = {
      {"/PaskAgent.Acl/DeleteAcl", grpc::StatusCode::CANCELLED, FakeAclServer::kDeleteFailure},
      // A method of a service the server does not hold, and a path of no API.
      {"/PaskAgent.Mkfs/Mkfs", grpc::StatusCode::UNIMPLEMENTED, ""},
      {"/PaskAgent.Acl/NoSuchMethod", grpc::StatusCode::UNIMPLEMENTED, ""},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    const grpc::Status status = CallUnary(channel, c.path, "", 10s, &bytes);
    EXPECT_EQ(status.error_code(), c.code);
    // The message is compared exactly. For an unknown method that means an empty text, which is
    // why the command line prints "UNIMPLEMENTED (12)" with nothing after it.
    EXPECT_EQ(status.error_message(), c.message);
  }
}

// The server would hold AddAcl for up to 20 s, so an end after 300 ms can only come from the
// caller's deadline. The expiry also cancels the call on the server, which frees the handler
// before the server is destroyed.
TEST(ApiCallTest, CallEndsAtItsDeadline) {
  FakeAclServer server;
  const auto channel = grpc::CreateChannel(server.Address(), grpc::InsecureChannelCredentials());
  std::string bytes;
  const grpc::Status status = CallUnary(channel, "/PaskAgent.Acl/AddAcl", "", 300ms, &bytes);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

}  // namespace
}  // namespace agentcli
