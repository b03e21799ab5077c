// Helpers of the RDMA tests: the fake fabric with short waits, and a
// connected pair of RDMA sockets through it (a listener accepts the
// connecting socket on a thread of its own).
#pragma once

#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/rdma/FakeRdmaVerbs.h"
#include "net/rdma/RDMASocket.h"
#include "net/rdma/RdmaSettings.h"

namespace rdmatest {

inline std::atomic<uint32_t> slice_ms{20};
inline std::atomic<uint32_t> conn_timeout_ms{2000};

// The settings of the tests' RDMA sockets: the waits above, read at each
// use.
class TestRdmaSettings : public RdmaSettings {
 public:
  RdmaConfigValues Values() const override {
    RdmaConfigValues values;
    values.rdma_timeout_ms = slice_ms.load();
    values.rdma_conn_timeout_ms = conn_timeout_ms.load();
    return values;
  }
};

constexpr uint16_t kPort = 7100;

// The fabric, installed for the life of the fixture, and sockets with short
// waits (settings_).
class RdmaTest : public ::testing::Test {
 protected:
  RdmaTest() {
    slice_ms = 20;
    conn_timeout_ms = 2000;
  }

  // Every test ends with nothing of the engine's left on the fabric.
  void TearDown() override {
    client_.reset();
    server_.reset();
    EXPECT_EQ(FakeRdmaVerbs::LiveText(fabric_.live()), FakeRdmaVerbs::LiveText({})) << "resources left behind";
  }

  // Polls `listener` at most 5 s and asks it once to accept.
  static std::unique_ptr<Socket> AcceptStep(RDMASocketImpl& listener) {
    pollfd watch{listener.GetFD(), POLLIN, 0};
    if (poll(&watch, 1, 5000) <= 0) {
      ADD_FAILURE() << "no event for the listener";
      return nullptr;
    }
    return listener.Accept(nullptr, nullptr);
  }

  // A connection the listener has taken the request of and not yet seen
  // established: `client_` is connected, the accepting side pending (its
  // established event held back until ReleaseHeldEvents or DropHeldEvents).
  void ConnectPending(RDMASocketImpl& listener, uint32_t n, uint32_t s) {
    fabric_.hold_listener_established = true;
    client_ = std::make_unique<RDMASocketImpl>(settings_, NicAddressList{});
    client_->SetBuffers(n, s);
    auto connected = std::async(std::launch::async, [&] { client_->Connect(IpAddr::V4(10, 0, 0, 2), kPort); });
    EXPECT_EQ(AcceptStep(listener), nullptr) << "the request alone hands out nothing";
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    connected.get();
    fabric_.hold_listener_established = false;
  }

  // A listener on kPort; the caller keeps it while its connections live.
  std::unique_ptr<RDMASocketImpl> MakeListener() {
    auto listener = std::make_unique<RDMASocketImpl>(settings_, NicAddressList{});
    listener->BindToAddr(kPort);
    listener->Listen();
    return listener;
  }

  // Accepts one connection within a bounded number of events.
  static std::unique_ptr<Socket> AcceptOne(RDMASocketImpl& listener) {
    for (int round = 0; round < 8; ++round) {
      pollfd watch{listener.GetFD(), POLLIN, 0};
      if (poll(&watch, 1, 5000) <= 0) return nullptr;
      if (std::unique_ptr<Socket> s = listener.Accept(nullptr, nullptr)) return s;
    }
    return nullptr;
  }

  // A connected pair: `client` connects with N buffers of S bytes, the
  // listener accepts.
  void Connect(RDMASocketImpl& listener, uint32_t n, uint32_t s) {
    client_ = std::make_unique<RDMASocketImpl>(settings_, NicAddressList{});
    client_->SetBuffers(n, s);
    auto accepted = std::async(std::launch::async, [&] { return AcceptOne(listener); });
    client_->Connect(IpAddr::V4(10, 0, 0, 2), kPort);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    server_ = accepted.get();
    ASSERT_NE(server_, nullptr);
  }
  RDMASocketImpl& server() { return static_cast<RDMASocketImpl&>(*server_); }

  FakeRdmaVerbs fabric_;
  const TestRdmaSettings settings_;
  std::unique_ptr<RDMASocketImpl> client_;
  std::unique_ptr<Socket> server_;
};

}  // namespace rdmatest
