// The records of the stand-in cluster: the roles it plays, one received
// request as tests inspect it, and the handler type that answers a request.
//
// Ownership: a SimRequest owns its frame; the decoded message may hold views
// into that frame, so both live and die together. Records are shared,
// immutable once published.
//
// Threading: a published SimRequest is read-only and may be read from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster-sim/SimFault.h"
#include "net/msg/NetMessage.h"

namespace sim {

enum class SimRole : uint8_t { kMgr, kMds, kOss };

inline constexpr SimRole kAllRoles[] = {SimRole::kMgr, SimRole::kMds, SimRole::kOss};

// "mgr", "mds", "oss".
const char* SimRoleToStr(SimRole role);
// The role named by one of those texts, or none.
std::optional<SimRole> SimRoleFromStr(std::string_view text);

struct SimRequest {
  SimRole role = SimRole::kMgr;
  // From the frame's header, also when the frame did not decode.
  uint16_t msg_type = 0;
  uint64_t sequence = 0;
  // The requester's endpoint text ("127.0.0.1:40512").
  std::string peer;
  // The connection of the cluster it came in on, counted from 1.
  uint64_t conn_id = 0;
  // The stand-in's port the connection was accepted on: it tells apart
  // servers of one role that listen on ports of their own.
  uint16_t local_port = 0;
  // The stand-in's address the connection was accepted on ("127.0.0.1");
  // empty when it cannot be told (RDMA).
  std::string local_ip;
  // When the whole frame had arrived, before it was answered.
  std::chrono::steady_clock::time_point received{};
  // The fault the request met (kNone: answered normally).
  SimFault::Kind fault = SimFault::Kind::kNone;
  // The whole frame as received, header included.
  std::vector<char> frame;
  // The decoded request; null when the factory rejected the frame.
  std::unique_ptr<NetMessage> msg;

  // The decoded request as T, or null when it is absent or of another class.
  template <typename T>
  const T* As() const {
    return dynamic_cast<const T*>(msg.get());
  }
};

using SimRequestPtr = std::shared_ptr<const SimRequest>;

// Answers one request: the response to send (its sequence is set to the
// request's), or null to send nothing. Runs on the connection's thread; an
// exception it throws is answered with the control response.
using SimHandler = std::function<std::unique_ptr<NetMessage>(const SimRequest& req)>;

}  // namespace sim
