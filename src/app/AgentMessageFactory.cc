/*
 * Turns a received message type into a new message object: three types get handlers built over the
 * references stored at construction, and the rest come from the base factory's catalogue.
 */
#include "app/AgentMessageFactory.h"

#include "net/messages/CatalogueCreator.h"
#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"
#include "nodes/HeartbeatMsgEx.h"
#include "stats/GetSlaInfoRespMsgEx.h"

AgentMessageFactory::AgentMessageFactory(const HeartbeatContext& heartbeats, ICommonConfig& mgr_addresses,
                                         SlaDataReceiver& sla_answers, ClientAddressCheck& sla_senders)
    : NetMessageFactory(&CreateCatalogueMessage),
      heartbeats_(heartbeats),
      mgr_addresses_(mgr_addresses),
      sla_answers_(sla_answers),
      sla_senders_(sla_senders) {}

std::unique_ptr<NetMessage> AgentMessageFactory::CreateMessage(uint16_t type) const {
  switch (type) {
    case HeartbeatMsg::kType:
      return std::make_unique<HeartbeatMsgEx>(heartbeats_);
    case GetAllMgrIpRespMsg::kType:
      return std::make_unique<GetAllMgrIpRespMsgEx>(mgr_addresses_);
    case GetSlaInfoRespMsg::kType:
      return std::make_unique<GetSlaInfoRespMsgEx>(sla_answers_, sla_senders_);
    // The explicit qualification keeps this a base-class call; an unqualified one would dispatch
    // back here and recurse without end.
    default:
      return NetMessageFactory::CreateMessage(type);
  }
}
