// AgentApiTest: the frame of the end-to-end tests that call the real
// daemon's API. It starts the stand-in cluster and the daemon in user and
// network namespaces of their own, waits until the API serves and the
// daemon has learnt the stand-in's nodes, and opens a gRPC channel to the
// API inside the namespaces; TearDown stops the daemon with SIGTERM and
// expects a clean exit.
//
// Threading: the test's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentLimits.h"
#include "support/AgentProcess.h"

class AgentApiTest : public testing::Test {
 protected:
  static constexpr uint16_t kApiPort = 8000;

  // Starts the stand-in as mgr and mds on ephemeral ports (UDP 7000) with
  // the cluster description `cluster` and the further arguments `sim_args`,
  // then the daemon with `agent_args` beside its API port, and waits for the
  // API and then for the log line `ready`. False when the test was skipped
  // (no namespaces here) or failed (a wait ran out); the caller returns then.
  bool StartAgent(const std::string& cluster, const std::string& ready, const std::vector<std::string>& sim_args = {},
                  const std::vector<std::string>& agent_args = {});

  void TearDown() override;

  // A call context with the calls' deadline.
  static std::unique_ptr<grpc::ClientContext> Context();

  // One call as agent-cli makes it, `method` in full
  // ("PaskAgent.Task/ListTask"), the answer parsed as `Response`.
  template <typename Response>
  Response ApiCall(const std::string& method, const std::string& json) {
    Response response;
    auto found = agentcli::FindApiMethod(method);
    EXPECT_TRUE(found.Ok()) << method;
    if (!found.Ok()) return response;
    auto request = agentcli::RequestFromJson(**found, json);
    EXPECT_TRUE(request.Ok()) << json;
    if (!request.Ok()) return response;
    std::string bytes;
    grpc::Status status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(**found), *request, kCallLimit, &bytes);
    EXPECT_TRUE(status.ok()) << method << " " << json << ": " << status.error_message();
    EXPECT_TRUE(response.ParseFromString(bytes));
    return response;
  }

  // How many lines of the daemon's log are at `level` ("WARN"), name
  // `function` as the function that wrote them and hold `text` in their
  // text.
  size_t LoggedBy(const std::string& level, const std::string& function, const std::string& text) const;

  AgentProcess agent_;
  std::shared_ptr<grpc::Channel> channel_;
  // How long StartAgent waits for the API (kSetupStartLimit behind a setup).
  std::chrono::milliseconds start_limit_ = kStartLimit;
};
