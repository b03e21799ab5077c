// AgentMessageFactory: the factory of the messages the agent receives as
// datagrams and on its own node's in-process streams. It creates what the
// catalogue creates, except for the received types whose handlers need the
// application: a heartbeat (HeartbeatMsgEx, over the node stores and trust
// settings), a management address list (GetAllMgrIpRespMsgEx, over the
// configuration) and a client's SLA answer (GetSlaInfoRespMsgEx, over the SLA
// requestor and the client store). Each of those is built with the contexts
// the factory was built with, so a factory without one of them does not
// compile.
//
// Ownership: refers to the contexts, which outlive the factory and every
// message it creates; they are not owned.
//
// Threading: as NetMessageFactory; the contexts are read by the handlers on
// the receiving threads and are thread-safe themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "net/msg/NetMessageFactory.h"

class ClientAddressCheck;
class ICommonConfig;
class SlaDataReceiver;
struct HeartbeatContext;

class AgentMessageFactory : public NetMessageFactory {
 public:
  AgentMessageFactory(const HeartbeatContext& heartbeats, ICommonConfig& mgr_addresses, SlaDataReceiver& sla_answers,
                      ClientAddressCheck& sla_senders);

  // The handler classes above for their types, else as NetMessageFactory.
  std::unique_ptr<NetMessage> CreateMessage(uint16_t type) const override;
  using NetMessageFactory::CreateMessage;

 private:
  const HeartbeatContext& heartbeats_;
  ICommonConfig& mgr_addresses_;
  SlaDataReceiver& sla_answers_;
  ClientAddressCheck& sla_senders_;
};
