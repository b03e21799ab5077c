// The application serving the management API: the server runs as a module
// on the configured port, a request that needs the master waits for one only
// as long as the application allows, and an exception out of a work answers
// its caller with InternalError while the application goes on serving.
#include <sstream>
#include <stdexcept>
#include <thread>

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "api/GrpcServer.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "proto/acl.grpc.pb.h"
#include "proto/setloglevel.grpc.pb.h"
#include "support/WaitUntil.h"

namespace {

using std::chrono::milliseconds;

class NoConfigSource : public DynamicConfigSource {
 public:
  bool DownloadConfigMap(NodeType, unsigned, Settings&) override { return false; }
};

class AppApiTest : public testing::Test {
 protected:
  void SetUp() override { AbstractApp::did_runtime_check_ = true; }

  // Runs the application on a thread of its own until its API server
  // listens (bounded); the channel then reaches it.
  void Start(AppPlatform platform) {
    platform.api_master_wait = milliseconds(200);
    // Nobody answers the master search on this port.
    args_ = std::make_unique<Args>(host_.Args({"conn_mgr_port_udp=9"}));
    app_ = std::make_unique<App>(args_->argc(), args_->argv(), std::move(platform));
    app_->SetDynamicConfigSource(std::make_unique<NoConfigSource>());
    main_ = std::thread([this] {
      Thread::SetCurrentApp(app_.get());
      app_->Run();
    });
    // The server object exists before its thread logs the start.
    ASSERT_TRUE(
        WaitUntil([&] { return host_.Log().find("Grpc server start...") != std::string::npos; }, milliseconds(10000)))
        << host_.Log();
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(app_->grpc_server()->BoundPort()),
                                   grpc::InsecureChannelCredentials());
  }

  void TearDown() override {
    channel_.reset();
    if (!main_.joinable()) return;
    app_->StopModules();
    main_.join();
  }

  static std::unique_ptr<grpc::ClientContext> Context() {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    return context;
  }

  FakeHost host_;
  std::unique_ptr<Args> args_;
  std::unique_ptr<App> app_;
  std::thread main_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(AppApiTest, ServesTheApiAndBoundsTheWaitForAMaster) {
  AppPlatform platform = host_.Platform();
  platform.identity.effective_uid = [] { return 0u; };
  Start(std::move(platform));

  PaskAgent::ListAclRequest request;
  request.set_path("/data");
  PaskAgent::ListAclResponse response;
  ASSERT_TRUE(PaskAgent::Acl::NewStub(channel_)->ListAcl(Context().get(), request, &response).ok());
  EXPECT_EQ(response.result().error_code(), static_cast<uint32_t>(LormErr_RpcSendFailed));
  EXPECT_EQ(response.result().result(), "Failed to reference master mgr");
  EXPECT_NE(host_.Log().find("No master mgr found within 200 ms"), std::string::npos);
  // The work's cluster-map refresh found none within the bound either, and
  // so does a refresh asked for directly.
  auto refreshes_without_master = [this] {
    std::istringstream lines(host_.Log());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::string tail = "] Failed to ref master mgr";
      if (line.find(" InitCommon:") != std::string::npos && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        count++;
      }
    }
    return count;
  };
  // The server-statistics thread refreshes the map on each of its passes
  // too, so the count only grows by the direct refresh at least.
  const int before = refreshes_without_master();
  EXPECT_GE(before, 1);
  app_->InitCommon();
  EXPECT_GE(refreshes_without_master(), before + 1);

  PaskAgent::SetLogLevelRequest level;
  level.set_log_level(PaskAgent::SetLogLevelRequest::INFO);
  PaskAgent::SetLogLevelResponse level_response;
  ASSERT_TRUE(PaskAgent::SetLogLevel::NewStub(channel_)->SetLogLevel(Context().get(), level, &level_response).ok());
  EXPECT_EQ(level_response.result().error_code(), 0u);

  channel_.reset();
  app_->StopModules();
  main_.join();
  EXPECT_EQ(app_->getAppResult(), 0);
  EXPECT_NE(host_.Log().find("All modules stopped. Exiting now!"), std::string::npos);
}

TEST_F(AppApiTest, AnExceptionInAWorkAnswersInternalErrorAndTheApplicationGoesOn) {
  AppPlatform platform = host_.Platform();
  platform.identity.effective_uid = []() -> uid_t { throw std::runtime_error("identity lost"); };
  Start(std::move(platform));

  // Every call of the work fails the same way, and each is answered: the
  // worker that ran the first goes on serving.
  for (int call = 0; call < 2; call++) {
    PaskAgent::AddAclRequest request;
    request.set_path("/data");
    request.set_id("c1");
    PaskAgent::AddAclResponse response;
    ASSERT_TRUE(PaskAgent::Acl::NewStub(channel_)->AddAcl(Context().get(), request, &response).ok());
    EXPECT_EQ(response.result().error_code(), static_cast<uint32_t>(LormErr_InternalError));
    EXPECT_EQ(response.result().result(), "Internal error while processing the request");
  }
  PaskAgent::SetLogLevelRequest level;
  level.set_log_level(PaskAgent::SetLogLevelRequest::INFO);
  PaskAgent::SetLogLevelResponse level_response;
  ASSERT_TRUE(PaskAgent::SetLogLevel::NewStub(channel_)->SetLogLevel(Context().get(), level, &level_response).ok());
  EXPECT_EQ(level_response.result().error_code(), 0u);

  std::string log = host_.Log();
  EXPECT_NE(log.find("A work failed with an exception: identity lost"), std::string::npos);
  EXPECT_NE(log.find("ended by an exception: identity lost"), std::string::npos) << log;
  EXPECT_EQ(log.find("encountered an unrecoverable error"), std::string::npos) << log;

  channel_.reset();
  app_->StopModules();
  main_.join();
  EXPECT_EQ(app_->getAppResult(), 0);
}

}  // namespace
