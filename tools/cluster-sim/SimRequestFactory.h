// SimRequestFactory: the receiving side's factory of the stand-in cluster.
// Where the agent's factory creates answers, this one creates the requests
// the agent sends: the rows of the catalogue's sent-only table (kSent), so
// that a request is decoded with the very class the agent encoded it with;
// then the tables of received messages, for the requests the agent both
// sends and takes (the mirror ping).
//
// Threading: no mutable state; any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "net/msg/NetMessageFactory.h"

namespace sim {

class SimRequestFactory : public AbstractNetMessageFactory {
 public:
  explicit SimRequestFactory(MessageCreator creator) : AbstractNetMessageFactory(creator) {}

  // The sent-only row of `type`, else its response or agent row, else a
  // SimpleMsg of type 0.
  std::unique_ptr<NetMessage> CreateMessage(uint16_t type) const override;
  using AbstractNetMessageFactory::CreateMessage;
};

}  // namespace sim
