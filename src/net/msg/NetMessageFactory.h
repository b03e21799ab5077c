// The message factory: turns a received frame into a message object of the
// class its type belongs to, after checking the header's flags against what
// that class accepts; and creates an empty message for a type number.
//
// The classes live in the message catalogue above this layer. The factory
// reaches them through a MessageCreator, a function the catalogue generates
// from its list (net/msg/MessageCatalogue.h), handed in at construction:
//
//   NetMessageFactory factory(&CreateCatalogueMessage);
//
// Ownership: every object returned is new and belongs to the caller. A
// rejected frame still yields an object, with msg_type 0.
//
// Threading: any number of threads may use one factory; its only mutable
// state, the throttles of its refusal lines, is thread-safe by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/toolkit/LogThrottle.h"
#include "net/msg/NetMessage.h"
#include "net/msg/NetMessageHeader.h"

// The factory table a catalogue row belongs to.
enum class MsgTable : uint8_t {
  kResponse,  // the response table: answers, created for any receiver
  kAgent,     // the agent's own additional types, asked after kResponse
  kSent,      // sent by the agent only: never created from a received frame
};

// Creates the class registered for `type` in `table`, or null when the row of
// `type` belongs to another table or there is none.
using MessageCreator = std::unique_ptr<NetMessage> (*)(MsgTable table, uint16_t type);

class AbstractNetMessageFactory {
 public:
  explicit AbstractNetMessageFactory(MessageCreator creator) : creator_(creator) {}
  virtual ~AbstractNetMessageFactory() = default;
  AbstractNetMessageFactory(const AbstractNetMessageFactory&) = delete;
  AbstractNetMessageFactory& operator=(const AbstractNetMessageFactory&) = delete;

  // A new, empty message for `type`; never null (type 0 for an unknown type).
  virtual std::unique_ptr<NetMessage> CreateMessage(uint16_t type) const = 0;
  // A new, empty object of the response table, or null.
  virtual std::unique_ptr<NetMessage> CreateResponseMessage(uint16_t type) const;

  // The message built from a decoded header and the payload behind it: the
  // class's object with the header copied in and the payload decoded, or --
  // logged -- msg_type 0 when the type is unknown, a flag is not accepted or
  // the payload does not decode. Never null.
  std::unique_ptr<NetMessage> CreateMessage(const NetMessageHeader& header, const char* payload,
                                            size_t payload_len) const;
  // The same from a received frame of `len` bytes. A frame shorter than the
  // header, or whose msg_length is below the header size, is refused as an
  // invalid message: no payload length is computed from it.
  std::unique_ptr<NetMessage> CreateMessage(const char* buf, size_t len) const;

 protected:
  std::unique_ptr<NetMessage> Create(MsgTable table, uint16_t type) const {
    return creator_ ? creator_(table, type) : nullptr;
  }

 private:
  const MessageCreator creator_;

  // A peer can send any number of bad frames: each kind of refusal is logged
  // a few times per second.
  mutable LogThrottle unknown_type_log_{"Received an invalid msg"};
  mutable LogThrottle incompatible_log_{"Received a incompatible msg"};
  mutable LogThrottle flags_log_{"Received a invalid msg with flags"};
  mutable LogThrottle decode_log_{"Failed to decode msg"};
};

class NetMessageFactory : public AbstractNetMessageFactory {
 public:
  explicit NetMessageFactory(MessageCreator creator) : AbstractNetMessageFactory(creator) {}

  // The response table first, then the agent's own types, else a SimpleMsg of
  // type 0.
  std::unique_ptr<NetMessage> CreateMessage(uint16_t type) const override;
  using AbstractNetMessageFactory::CreateMessage;
};
