#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include "api/ApiTestServer.h"
#include "api/HandOver.h"
#include "common/threading/Worker.h"
#include "e2e/AgentLimits.h"
#include "proto/acl.pb.h"
#include "proto/setloglevel.pb.h"
#include "support/WaitUntil.h"

namespace hand_over_test {
namespace {

using std::chrono::milliseconds;

// A work that writes a code and a text where its form puts them.
class ScriptedWork : public Work {
 public:
  ScriptedWork(SynchronizedCounter* counter, LormErr* err, PaskAgent::ResMes* res, LormErr code, std::string text)
      : counter_(counter), err_(err), res_(res), code_(code), text_(std::move(text)) {}
  void Process(char*, unsigned, char*, unsigned) override {
    if (err_) *err_ = code_;
    if (res_) {
      res_->set_error_code(code_);
      res_->set_result(text_);
    }
    counter_->IncCount();
  }

 private:
  SynchronizedCounter* counter_;
  LormErr* err_;
  PaskAgent::ResMes* res_;
  LormErr code_;
  std::string text_;
};

using Response = PaskAgent::ListAclResponse;

TEST(HandOverTest, FormsAnswerAsTheyPromise) {
  ApiTestServer api;
  ApiQueue queue = ApiQueueOf(api);
  grpc::ServerContext context;  // no deadline, never cancelled
  PaskAgent::ListAclRequest request;
  struct Case {
    LormErr code;
    grpc::StatusCode cancel_status;
    const char* cancel_message;
  };
  const Case cases[] = {{LormErr_OK, grpc::StatusCode::OK, ""},
                        {LormErr_InternalError, grpc::StatusCode::CANCELLED, "the bucket list failed"},
                        {LormErr_InvalidArgument, grpc::StatusCode::CANCELLED, "the bucket list failed"}};
  for (const auto& c : cases) {
    Response text;
    auto status =
        HandOverWithResultText(queue, &context, request, &text,
                               [&](std::string* result, LormErr* err, SynchronizedCounter* counter, Response* own) {
                                 *result = "the work's text";
                                 own->add_acl_info_list()->set_path("/listed");
                                 return new ScriptedWork(counter, err, nullptr, c.code, "");
                               });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(text.result().error_code(), static_cast<uint32_t>(c.code));
    EXPECT_EQ(text.result().result(), "the work's text");
    ASSERT_EQ(text.acl_info_list_size(), 1);
    EXPECT_EQ(text.acl_info_list(0).path(), "/listed");

    // Cancel-on-error: the work's own text is the status message.
    Response filled;
    status = HandOverCancelOnError(queue, &context, request, &filled,
                                   [&](LormErr* err, SynchronizedCounter* counter, Response* own) {
                                     return new ScriptedWork(counter, err, own->mutable_result(), c.code,
                                                             c.code ? "the bucket list failed" : "listed");
                                   });
    EXPECT_EQ(status.error_code(), c.cancel_status) << c.code;
    EXPECT_EQ(status.error_message(), c.cancel_message) << c.code;

    // The code and its name, status OK.
    Response named;
    status = HandOverWithCodeName(queue, &context, request, &named,
                                  [&](LormErr* err, SynchronizedCounter* counter, Response*) {
                                    return new ScriptedWork(counter, err, nullptr, c.code, "");
                                  });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(named.result().error_code(), static_cast<uint32_t>(c.code));
    EXPECT_EQ(named.result().result(), LormErrToStr(c.code));

    // The work fills the answer; status OK whatever it wrote.
    Response own;
    status = HandOverFilledByWork(queue, &context, request, &own, [&](SynchronizedCounter* counter, Response* r) {
      return new ScriptedWork(counter, nullptr, r->mutable_result(), c.code, "own text");
    });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(own.result().error_code(), static_cast<uint32_t>(c.code));
    EXPECT_EQ(own.result().result(), "own text");
  }
}

TEST(HandOverTest, ATextWithANulByteIsRefusedBeforeAnyWork) {
  MultiWorkQueue queue(0, 1000);
  ApiCallBound calls(8);
  ApiQueue target{queue, calls};
  grpc::ServerContext context;
  PaskAgent::AddAclRequest path;
  path.set_path(std::string("/data\0", 6));
  PaskAgent::AddAclRequest ip;
  ip.set_ip(std::string("::1\0junk", 8));
  ip.set_path("/data");
  PaskAgent::AddAclRequest id;
  id.set_id(std::string("\0", 1));
  // Nested and repeated texts are searched too.
  PaskAgent::ListAclResponse nested;
  nested.add_acl_info_list()->set_path("/a");
  nested.add_acl_info_list()->set_response(std::string("ro\0", 3));
  struct Case {
    const google::protobuf::Message& request;
    const char* result;
  };
  const Case cases[] = {{path, "Text holds a NUL byte. field=path"},
                        {ip, "Text holds a NUL byte. field=ip"},
                        {id, "Text holds a NUL byte. field=id"},
                        {nested, "Text holds a NUL byte. field=acl_info_list.response"}};
  int made = 0;
  for (const Case& c : cases) {
    Response text;
    auto status = HandOverWithResultText(target, &context, c.request, &text,
                                         [&](std::string*, LormErr*, SynchronizedCounter*, Response*) -> Work* {
                                           made++;
                                           return new DummyWork;
                                         });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(text.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument));
    EXPECT_EQ(text.result().result(), c.result);

    // A refused input is no failure of a work: the cancel-on-error form
    // answers it like the others.
    Response cancelled;
    status = HandOverCancelOnError(target, &context, c.request, &cancelled,
                                   [&](LormErr*, SynchronizedCounter*, Response*) -> Work* {
                                     made++;
                                     return new DummyWork;
                                   });
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(cancelled.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument));
    EXPECT_EQ(cancelled.result().result(), c.result);
  }
  EXPECT_EQ(made, 0);
  EXPECT_EQ(queue.TotalPending(), 0u);
  // A NUL-free request passes the input step.
  path.set_path("/data");
  EXPECT_EQ(RefusedInput(path), std::nullopt);
}

TEST(HandOverTest, WithTheBoundOfCallsWaitingACallIsRefusedAtOnceWithResourceExhausted) {
  MultiWorkQueue queue(0, 1000);  // no workers: what is queued stays
  ApiCallBound calls(2);
  ApiQueue target{queue, calls};
  // Two calls wait for their works already.
  size_t waiting = 0;
  ASSERT_TRUE(calls.TryEnter(waiting));
  ASSERT_TRUE(calls.TryEnter(waiting));
  grpc::ServerContext context;
  PaskAgent::ListAclRequest request;
  Response response;
  bool made = false;
  auto status = HandOverWithResultText(target, &context, request, &response,
                                       [&](std::string*, LormErr*, SynchronizedCounter*, Response*) -> Work* {
                                         made = true;
                                         return new DummyWork;
                                       });
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(), "Too many requests wait for their works. waiting=2, limit=2");
  EXPECT_FALSE(made);
  EXPECT_EQ(queue.TotalPending(), 0u);
  EXPECT_EQ(calls.waiting(), 2u) << "a refused call is not counted";
}

// The statistics polls of a large cluster (one work per server) and the
// node-list refreshes wait in the API request queue too; they hold no
// request thread, and a call behind them waits its turn instead of being
// refused.
TEST(HandOverTest, WorksThatAreNoCallsDoNotCountAgainstTheBound) {
  constexpr int kServers = 64;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  for (int i = 0; i < kServers; ++i) queue->AddIndirectWork(new DummyWork);
  ApiCallBound calls;
  ApiQueue target{*queue, calls};
  grpc::ServerContext context;
  PaskAgent::ListAclRequest request;
  Response response;
  grpc::Status status;
  std::thread call([&] {
    status = HandOverWithResultText(target, &context, request, &response,
                                    [&](std::string* result, LormErr* err, SynchronizedCounter* counter, Response*) {
                                      *result = "listed";
                                      return new ScriptedWork(counter, err, nullptr, LormErr_OK, "");
                                    });
  });
  // The call is queued behind the polls (bounded wait), then one worker
  // serves them all.
  (void)WaitUntil([&] { return calls.waiting() != 0; }, milliseconds(10000));
  EXPECT_EQ(calls.waiting(), 1u);
  auto worker = std::make_unique<Worker>("w", queue, QueueWorkType_ALL);
  worker->SetBufferLengths(0, 0, 0);
  worker->Start();
  call.join();
  worker->TerminateAndWake();
  EXPECT_TRUE(worker->TimedJoin(10000));
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.result().result(), "listed");
  EXPECT_EQ(calls.waiting(), 0u);
}

TEST(HandOverTest, TheDaemonsBoundLeavesAReserveOfRequestThreads) {
  // The 128 request threads less one poller per completion queue and as
  // many again for the calls that need no worker.
  EXPECT_EQ(ApiCallBound::kMaxWaitingCalls, 96u);
  ApiCallBound calls(3);
  size_t waiting = 0;
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(calls.TryEnter(waiting));
    EXPECT_EQ(waiting, i);
  }
  EXPECT_FALSE(calls.TryEnter(waiting));
  EXPECT_EQ(waiting, 3u);
  calls.Leave();
  EXPECT_TRUE(calls.TryEnter(waiting));
}

// How many calls the server saw end before their works, from its log.
size_t CallsEndedEarly(const ApiTestServer& api) {
  size_t count = 0;
  const std::string log = api.Log();
  for (size_t at = log.find("A call ended before its work"); at != std::string::npos;
       at = log.find("A call ended before its work", at + 1))
    count++;
  return count;
}

// Waits until the server has seen `n` calls end early (bounded).
bool WaitForCallsEndedEarly(const ApiTestServer& api, size_t n) {
  return WaitUntil([&] { return CallsEndedEarly(api) >= n; }, kCallLimit);
}

// A call with the shared deadline, made in the background, that waits for
// its work until the test moves the server's deadline clock past it: the
// deadline then passes after the work reached the server, however slow the
// machine.
class WaitingCall {
 public:
  WaitingCall(ApiTestServer& api, const std::string& method, const std::string& json)
      : channel_(grpc::CreateChannel("127.0.0.1:" + std::to_string(api.Server().BoundPort()),
                                     grpc::InsecureChannelCredentials())),
        stub_(channel_) {
    auto found = agentcli::FindApiMethod(method);
    auto bytes = found.Ok() ? agentcli::RequestFromJson(**found, json) : Result<std::string>(found.Error());
    if (!bytes.Ok()) {
      ADD_FAILURE() << method << " " << json;
      done_.set_value(grpc::Status(grpc::StatusCode::UNKNOWN, "not called"));
      return;
    }
    grpc::Slice slice(*bytes);
    request_ = grpc::ByteBuffer(&slice, 1);
    context_.set_deadline(std::chrono::system_clock::now() + kCallLimit);
    stub_.UnaryCall(&context_, agentcli::ApiMethodPath(**found), grpc::StubOptions(), &request_, &response_,
                    [this](grpc::Status status) { done_.set_value(std::move(status)); });
  }
  // The call's end is awaited: its callback refers to this object.
  ~WaitingCall() {
    context_.TryCancel();
    (void)status_.wait_for(kCallLimit);
  }
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;

  // How the call ended; its deadline bounds the wait.
  grpc::Status Status() {
    if (status_.wait_for(kCallLimit + std::chrono::seconds(1)) != std::future_status::ready)
      return grpc::Status(grpc::StatusCode::UNKNOWN, "the call did not end");
    return status_.get();
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::promise<grpc::Status> done_;
  std::shared_future<grpc::Status> status_ = done_.get_future().share();
};

// Far enough ahead that every waiting call's deadline has passed.
constexpr milliseconds kPastEveryDeadline = 2 * kCallLimit;

TEST(HandOverTest, ACallPastItsDeadlineEndsWhileItsWorkWritesOnlyItsOwnState) {
  ApiTestServer api;
  Logger::logger_->SetAllLogLevels(Log_DBG);
  api.peer.Locked([&] {
    api.peer.rules["/data"][IDClient].rules.insert(ClientAccessMapper::MakeRule(IDClient, 0, 0, 0, 0, 2));
    return api.peer.hold_lists = true;
  });
  // Both workers hold a list whose caller gives up; the list the first one
  // then writes goes to the state its call left behind.
  std::vector<std::unique_ptr<WaitingCall>> lists;
  for (int i = 0; i < ApiTestServer::kWorkers; i++)
    lists.push_back(std::make_unique<WaitingCall>(api, "PaskAgent.Acl/ListAcl", R"({"path":"/data"})"));
  ASSERT_TRUE(api.peer.WaitForLists(ApiTestServer::kWorkers));
  api.MoveDeadlineClock(kPastEveryDeadline);
  for (auto& call : lists) EXPECT_EQ(call->Status().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  ASSERT_TRUE(WaitForCallsEndedEarly(api, ApiTestServer::kWorkers)) << api.Log();
  api.MoveDeadlineClock(milliseconds(0));

  // An add queued behind them gives up too; when the workers are free it is
  // not run: its caller has its answer.
  WaitingCall add(api, "PaskAgent.Acl/AddAcl", R"({"path":"/data","id":"late"})");
  ASSERT_TRUE(WaitUntil([&] { return api.ApiWorkQueue().TotalPending() == 1; }, kCallLimit));
  api.MoveDeadlineClock(kPastEveryDeadline);
  EXPECT_EQ(add.Status().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  ASSERT_TRUE(WaitForCallsEndedEarly(api, ApiTestServer::kWorkers + 1)) << api.Log();
  api.MoveDeadlineClock(milliseconds(0));
  api.peer.ReleaseLists();

  // The queue drains; a call made now is answered as usual.
  auto list = api.Call("PaskAgent.Acl/ListAcl", R"({"path":"/data"})", kCallLimit);
  ASSERT_TRUE(list.status.ok()) << list.status.error_message();
  EXPECT_EQ(list.As<PaskAgent::ListAclResponse>().result().error_code(), 0u);
  auto sent = api.peer.Locked([&] { return api.peer.sent; });
  for (const auto& s : sent) EXPECT_NE(s.kind, "add") << s.id;
}

TEST(HandOverTest, CallersGivingUpOnAHungMasterLeaveTheApiServing) {
  ApiTestServer api;
  api.peer.Locked([&] { return api.peer.hold_lists = true; });
  // More callers than the server has request threads, each giving up soon:
  // without an end to their waits and a bound on the queue, every thread
  // would wait for a work that cannot run.
  constexpr int kCallers = 160;
  std::vector<std::thread> callers;
  std::atomic<int> unexpected{0};
  for (int i = 0; i < kCallers; i++) {
    callers.emplace_back([&] {
      auto reply = api.Call("PaskAgent.Acl/ListAcl", R"({"path":"/data"})", milliseconds(500));
      auto code = reply.status.error_code();
      if (code != grpc::StatusCode::DEADLINE_EXCEEDED && code != grpc::StatusCode::RESOURCE_EXHAUSTED) unexpected++;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(unexpected.load(), 0);

  // With the master still hung, the log level can be changed and the
  // library still answers what nobody serves. The calls that gave up are
  // still being wound down by the server's threads, which on a loaded
  // machine takes a while: the deadlines bound the wait for that.
  auto level = api.Call("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":"INFO"})", milliseconds(10000));
  ASSERT_TRUE(level.status.ok()) << level.status.error_message();
  EXPECT_EQ(level.As<PaskAgent::SetLogLevelResponse>().result().error_code(), 0u);
  auto unknown = api.CallPath("/PaskAgent.Acl/NoSuchMethod", "", milliseconds(10000));
  EXPECT_EQ(unknown.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << unknown.status.error_message();
  api.peer.ReleaseLists();
}

}  // namespace
}  // namespace hand_over_test
