#include "PlainMgrClient.h"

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


// The calling thread's connections, one per download of the refresh (the
// listing takes the first); closed when the thread ends.
struct ThreadConns {
  int fds[PlainMgrClient::kRefreshDownloads] = {-1, -1, -1, -1};
  ~ThreadConns() { Drop(); }
  void Drop() {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

thread_local ThreadConns thread_conns;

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

// Reads one answer frame and checks its type; false with a text on a
// failure.
bool PlainMgrClient::ReadAnswer(int fd, const Trip& trip, std::vector<char>& answer, std::string* result) const {
  answer.resize(kNetMessageHeaderSize);
  if (!benchsupport::RecvAll(fd, answer.data(), kNetMessageHeaderSize, kWaitMs)) {
    *result = "the exchange with the management server failed";
    return false;
  }
  NetMessageHeader header = NetMessageHeader::Decode(answer.data(), kNetMessageHeaderSize);
  if (header.msg_length < kNetMessageHeaderSize || header.msg_length > kNetMessageMaxLength) {
    *result = "a frame of a bad length from the management server";
    return false;
  }
  answer.resize(header.msg_length);
  if (!benchsupport::RecvAll(fd, answer.data() + kNetMessageHeaderSize, header.msg_length - kNetMessageHeaderSize,
                             kWaitMs)) {
    *result = "the exchange with the management server failed";
    return false;
  }
  if (header.msg_type != trip.answer_type) {
    *result = "answer type " + std::to_string(header.msg_type) + " to a request of type " +
              std::to_string(NetMessageHeader::Decode(trip.frame.data(), trip.frame.size()).msg_type);
    return false;
  }
  return true;
}

LormErr PlainMgrClient::ListAcl(std::string* result) const {
  ThreadConns& conns = thread_conns;
  for (int& fd : conns.fds) {
    if (fd < 0) fd = benchsupport::ConnectLoopback(static_cast<uint16_t>(port_));
    if (fd < 0) {
      conns.Drop();
      *result = "cannot connect to the management server";
      return LormErr_RpcSendFailed;
    }
  }
  std::vector<char> answer;
  // The refresh: the four requests out at once, then their answers in order.
  for (size_t i = 0; i < kRefreshDownloads; i++) {
    if (!benchsupport::SendAll(conns.fds[i], trips_[i].frame.data(), trips_[i].frame.size())) {
      conns.Drop();
      *result = "the exchange with the management server failed";
      return LormErr_RpcSendFailed;
    }
  }
  for (size_t i = 0; i < kRefreshDownloads; i++) {
    if (!ReadAnswer(conns.fds[i], trips_[i], answer, result)) {
      conns.Drop();
      return LormErr_RpcSendFailed;
    }
  }
  const Trip& listing = trips_[kRefreshDownloads];
  if (!benchsupport::SendAll(conns.fds[0], listing.frame.data(), listing.frame.size())) {
    conns.Drop();
    *result = "the exchange with the management server failed";
    return LormErr_RpcSendFailed;
  }
  if (!ReadAnswer(conns.fds[0], listing, answer, result)) {
    conns.Drop();
    return LormErr_RpcSendFailed;
  }
  *result = path_;
  return LormErr_OK;
}
