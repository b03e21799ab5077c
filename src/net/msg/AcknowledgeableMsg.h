// AcknowledgeableMsg: a message that carries the id of the acknowledgement
// its receiver returns (empty: none wanted); AcknowledgeableMsgEncDec<T>, its
// payload frame, which writes T's field list only -- no compat_extra whatever
// the compat flags say, no trailer. Each T places ack_id among its own fields.
//
// Threading: as NetMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/msg/NetMessageEncDec.h"

class AcknowledgeableMsg : public NetMessage {
 public:
  explicit AcknowledgeableMsg(uint16_t type) : NetMessage(type) {}

  // An owned copy also when decoded: a handler may keep the message, or hand
  // the id on, after the receive buffer is gone.
  std::string ack_id;
};

template <typename T>
class AcknowledgeableMsgEncDec : public AcknowledgeableMsg {
 public:
  explicit AcknowledgeableMsgEncDec(uint16_t type) : AcknowledgeableMsg(type) {}

  void EncodePayload(Encoder& enc) const override { T::Encode(static_cast<const T*>(this), enc); }

  bool DecodePayload(const char* buf, size_t len) override {
    Decoder dec(buf, len);
    T::Encode(static_cast<T*>(this), dec);
    return wire::PayloadDecoded(dec);
  }
};
