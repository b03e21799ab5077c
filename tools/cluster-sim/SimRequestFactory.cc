#include "cluster-sim/SimRequestFactory.h"

namespace sim {

std::unique_ptr<NetMessage> SimRequestFactory::CreateMessage(uint16_t type) const {
  if (auto msg = Create(MsgTable::kSent, type)) return msg;
  // Requests the agent both sends and takes (the mirror ping) sit in the
  // tables of received messages.
  if (auto msg = Create(MsgTable::kResponse, type)) return msg;
  if (auto msg = Create(MsgTable::kAgent, type)) return msg;
  return std::make_unique<SimpleMsg>(0);
}

}  // namespace sim
