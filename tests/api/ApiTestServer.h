// ApiTestServer: a GrpcServer on an ephemeral loopback port with a real API
// request queue served by two workers and a fake access-rule peer, and a
// helper that calls any method through the command-line client's functions.
// A logger writing to a temporary file is installed for the fixture's life.
// The clock the server's waiting calls read their deadlines on can be moved
// ahead, so that a test makes a waiting call's deadline pass at the moment
// it chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "admin/FakeClientAccessPeer.h"
#include "agent-cli/ApiCall.h"
#include "api/ApiEnv.h"
#include "api/GrpcServer.h"
#include "api/HandOver.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "common/toolkit/Logger.h"
#include "namespace/WorkEnv.h"
#include "support/TempDir.h"

struct ApiReply {
  grpc::Status status;
  std::string bytes;

  template <typename Message>
  Message As() const {
    Message message;
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
  }
};

class ApiTestServer : public ApiEnv {
 public:
  static constexpr int kWorkers = 2;

  ApiTestServer() {
    MoveDeadlineClock(std::chrono::milliseconds(0));
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(3, dir_.File("log")));
    for (int i = 0; i < kWorkers; i++) {
      workers_.push_back(std::make_unique<Worker>("apiw" + std::to_string(i), queue_, QueueWorkType_DIRECT));
      workers_.back()->SetBufferLengths(0, 0, 0);
      workers_.back()->Start();
    }
    server_ = std::make_unique<GrpcServer>(GrpcServerSettings{"127.0.0.1", 0}, *this);
    server_->StartGrpc(false);
    EXPECT_EQ(server_->State(), GrpcServer::kStateStarted);
    Connect();
  }

  ~ApiTestServer() override {
    // A test that held the master's answers must not hold the workers' end.
    peer.ReleaseLists();
    channel_.reset();
    server_.reset();
    for (auto& w : workers_) w->TerminateAndWake();
    for (auto& w : workers_) EXPECT_TRUE(w->TimedJoin(10000)) << w->GetName();
    Logger::logger_.reset();
    MoveDeadlineClock(std::chrono::milliseconds(0));
  }

  MultiWorkQueue& ApiWorkQueue() override { return *queue_; }
  // The daemon's bound.
  ApiCallBound& ApiCalls() override { return calls; }
  ClientAccessPeer& AccessPeer() override { return peer; }
  const WorkEnv& Works() override { return works; }
  StatsOperator* getClientStatsOperator() const override { return stats_operator; }
  SlaDataRequestor* sla_data_requestor() const override { return sla_requestor; }
  DeadlineClock CallDeadlineClock() override { return &ShiftedNow; }

  // From now on the server's waiting calls read their deadlines `ahead` of
  // the real time (0: on the real time again).
  static void MoveDeadlineClock(std::chrono::milliseconds ahead) { deadline_shift_ms_ = ahead.count(); }

  // A fresh channel to the server's current port.
  void Connect() {
    channel_ =
        grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->BoundPort()), grpc::InsecureChannelCredentials());
  }

  // Calls "PaskAgent.<Service>/<Method>" with a JSON request, giving up
  // after `deadline`.
  ApiReply Call(const std::string& method, const std::string& json,
                std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
    auto found = agentcli::FindApiMethod(method);
    EXPECT_TRUE(found.Ok()) << method;
    if (!found.Ok()) return {};
    auto request = agentcli::RequestFromJson(**found, json);
    EXPECT_TRUE(request.Ok()) << json;
    return CallPath(agentcli::ApiMethodPath(**found), request.Ok() ? *request : "", deadline);
  }

  ApiReply CallPath(const std::string& path, const std::string& bytes,
                    std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
    ApiReply reply;
    reply.status = agentcli::CallUnary(channel_, path, bytes, deadline, &reply.bytes);
    return reply;
  }

  std::string Log() const { return ReadWholeFile(dir_.File("log")); }
  GrpcServer& Server() { return *server_; }

  FakeClientAccessPeer peer;
  ApiCallBound calls;
  // What a test does not set: no map to refresh, no stop, no project over
  // its inode quota, and pauses no stop ends.
  WorkEnv works{.init_common = [] {},
                .stopping = [] { return false; },
                .inode_quota = [](uint64_t) { return false; },
                .clock = &RpcClock::NeverAborted()};
  // What the statistics services read; null: none.
  StatsOperator* stats_operator = nullptr;
  SlaDataRequestor* sla_requestor = nullptr;

 private:
  static std::chrono::system_clock::time_point ShiftedNow() {
    return std::chrono::system_clock::now() + std::chrono::milliseconds(deadline_shift_ms_.load());
  }
  // One server at a time per test binary: a function pointer cannot hold
  // its own.
  static inline std::atomic<std::chrono::milliseconds::rep> deadline_shift_ms_{0};

  TempDir dir_;
  std::shared_ptr<MultiWorkQueue> queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<GrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};
