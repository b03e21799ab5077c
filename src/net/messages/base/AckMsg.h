// AckMsg: confirms a received message that asked for an acknowledgement; its
// text is the acknowledgement id the sender chose.
//
// Threading: as NetMessage.
#pragma once

#include "net/messages/base/SimpleMsgs.h"

class AckMsg : public SimpleStringMsg {
 public:
  static constexpr uint16_t kType = 4003;

  AckMsg() : SimpleStringMsg(kType) {}
  // Confirms `ack_id`: the text is the id up to its first NUL byte, so an id
  // decoded with trailing zero bytes is sent as the peer meant it. The id's
  // bytes must outlive the send.
  explicit AckMsg(StrView ack_id);
};
