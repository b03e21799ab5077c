#include "PlainMgrClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "net/messages/access/AccessMsgs.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "net/messages/pool/PoolMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessageHeader.h"
#include "support/BlockingIo.h"

namespace {

// Every wait of an exchange is bounded: a lost server fails the call.
constexpr int kWaitMs = 5000;

// The header fields the agent's requests to the management server carry.
void AsAgentRequest(NetMessage& msg, uint16_t feature_flags) {
  msg.compat_flags = 1;
  msg.user_id = 0xFFFFFFFF;
  msg.feature_flags = feature_flags;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The calling thread's connection; closed when the thread ends.
struct ThreadConn {
  int fd = -1;
  ~ThreadConn() {
    if (fd >= 0) close(fd);
  }
  void Drop() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

thread_local ThreadConn thread_conn;

}  // namespace

// The answers of the three map downloads carry the request type plus one.
PlainMgrClient::PlainMgrClient(int port, const std::string& path) : port_(port), path_(path) {
  GetOsdMappingsMsg mappings;
  AsAgentRequest(mappings, 0);
  trips_.push_back({MsgLib::CreateMsgBuf(mappings), GetOsdMappingsMsg::kType + 1});
  GetStandbyGroupsMsg standby;
  AsAgentRequest(standby, 0);
  trips_.push_back({MsgLib::CreateMsgBuf(standby), GetStandbyGroupsMsg::kType + 1});
  GetECGroupsMsg ec_groups;
  AsAgentRequest(ec_groups, 0);
  trips_.push_back({MsgLib::CreateMsgBuf(ec_groups), GetECGroupsMsg::kType + 1});
  GetPoolMsg pools;
  AsAgentRequest(pools, GetPoolMsg::kAlignedRecords);
  trips_.push_back({MsgLib::CreateMsgBuf(pools), GetPoolRespMsg::kType});
  ListClientAccessMapMsg rules;
  AsAgentRequest(rules, 0);
  rules.path = path;
  trips_.push_back({MsgLib::CreateMsgBuf(rules), ListClientAccessMapRespMsg::kType});
}

LormErr PlainMgrClient::ListAcl(std::string* result) const {
  ThreadConn& conn = thread_conn;
  if (conn.fd < 0) conn.fd = Connect(port_);
  if (conn.fd < 0) {
    *result = "cannot connect to the management server";
    return LormErr_RpcSendFailed;
  }
  std::vector<char> answer(kNetMessageHeaderSize);
  for (const Trip& trip : trips_) {
    if (!benchsupport::SendAll(conn.fd, trip.frame.data(), trip.frame.size()) ||
        !benchsupport::RecvAll(conn.fd, answer.data(), kNetMessageHeaderSize, kWaitMs)) {
      conn.Drop();
      *result = "the exchange with the management server failed";
      return LormErr_RpcSendFailed;
    }
    NetMessageHeader header = NetMessageHeader::Decode(answer.data(), kNetMessageHeaderSize);
    if (header.msg_length < kNetMessageHeaderSize || header.msg_length > kNetMessageMaxLength) {
      conn.Drop();
      *result = "a frame of a bad length from the management server";
      return LormErr_RpcSendFailed;
    }
    answer.resize(header.msg_length);
    if (!benchsupport::RecvAll(conn.fd, answer.data() + kNetMessageHeaderSize, header.msg_length - kNetMessageHeaderSize,
                                  kWaitMs)) {
      conn.Drop();
      *result = "the exchange with the management server failed";
      return LormErr_RpcSendFailed;
    }
    if (header.msg_type != trip.answer_type) {
      *result = "answer type " + std::to_string(header.msg_type) + " to a request of type " +
                std::to_string(NetMessageHeader::Decode(trip.frame.data(), trip.frame.size()).msg_type);
      return LormErr_RpcSendFailed;
    }
  }
  *result = path_;
  return LormErr_OK;
}
