// Helpers of the request-exchange tests: request and response classes, a
// node environment that decodes them and connects from loopback, a clock
// that records pauses, and nodes that point at the stand-in cluster.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/msg/NetMessageEncDec.h"
#include "net/msg/NetMessageFactory.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RPC.h"
#include "net/rpc/ReqRespArgs.h"
#include "net/rpc/RpcClock.h"
#include "nodes/Node.h"
#include "nodes/NodeEnv.h"
#include "support/LoopbackNodeEnv.h"

namespace rpctest {

class EchoMsg : public NetMessageEncDec<EchoMsg> {
 public:
  EchoMsg() : NetMessageEncDec(2001) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->value % Pad4(obj->text);
  }

  int32_t value = 0;
  std::string text;
};

class EchoRespMsg : public NetMessageEncDec<EchoRespMsg> {
 public:
  explicit EchoRespMsg(uint16_t type = 2002) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % Pad4(obj->text);
  }

  int32_t result = 0;
  std::string text;
};

class OtherRespMsg : public EchoRespMsg {
 public:
  OtherRespMsg() : EchoRespMsg(2008) {}
};

// A response whose result is a system error number.
class ErrnoRespMsg : public EchoRespMsg {
 public:
  ErrnoRespMsg() : EchoRespMsg(2184) {}
};

std::unique_ptr<NetMessage> CreateRpcTestMessage(MsgTable table, uint16_t type);

// Connects from loopback and decodes with the classes above.
class RpcNodeEnv : public LoopbackNodeEnv {
 public:
  RpcNodeEnv() : LoopbackNodeEnv(&CreateRpcTestMessage) {}
};

inline std::shared_ptr<Node> LoopbackNode(NodeEnv& env, NodeType type, uint32_t id, uint16_t port) {
  auto node =
      std::make_shared<Node>(env, "n" + std::to_string(id), id, 0, port, LoopbackNodeEnv::LoopbackNics(), nullptr);
  node->node_type = type;
  return node;
}

// Fills the request part of a record the way the callers of the exchange do.
inline void FillArgs(ReqRespArgs& args, NetMessage& req, uint32_t resp_type, RpcTimeoutCfg timeout,
                     Node* node = nullptr) {
  args.node = node;
  args.msg = &req;
  args.resp_type = resp_type;
  args.timeout = timeout;
}

// Records each pause and returns at once; its clock advances by the pauses.
class FakeRpcClock : public RpcClock {
 public:
  int64_t NowMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_ms_;
  }
  void SleepSeconds(int seconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.push_back(seconds);
    if (seconds > 0) now_ms_ += int64_t{seconds} * 1000;
  }
  std::vector<int> pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  int64_t now_ms_ = 0;
  std::vector<int> pauses_;
};

// Hands out one fixed node as the master management node.
class FixedMasterMgr : public MasterMgrSource {
 public:
  std::shared_ptr<Node> RefMasterMgrWithin(int /*timeout_ms*/) override { return node; }
  std::shared_ptr<Node> node;
};

}  // namespace rpctest

template <>
struct RpcResultIsErrno<rpctest::ErrnoRespMsg> : std::true_type {};
