/*
 * Builds the acknowledgement as a view, copying no id bytes.
 */
#include "net/messages/base/AckMsg.h"

#include <cstring>

AckMsg::AckMsg(StrView ack_id) : SimpleStringMsg(kType) {
  text_value = ack_id;
  if (ack_id.data == nullptr) return;
  const void* nul = std::memchr(ack_id.data, 0, ack_id.len);
  // The bytes 'a', 'b', 0, 0 with len 4 become len 2.
  if (nul != nullptr) text_value.len = static_cast<uint32_t>(static_cast<const char*>(nul) - ack_id.data);
}
