/*
 * Supplies the defaults a message class inherits when it overrides neither handling nor text, and
 * copies the nine header fields between a message and its plain header form.
 */
#include "net/msg/NetMessage.h"

bool NetMessage::Process(RespCtx&) { return false; }

std::string NetMessage::ToStr() const { return "NoMsgDetails"; }

// msg_length is copied as it stands, not computed here from the payload.
NetMessageHeader NetMessage::Header() const {
  NetMessageHeader header;
  header.msg_length = msg_length;
  header.feature_flags = feature_flags;
  header.compat_flags = compat_flags;
  header.msg_flags = msg_flags;
  header.msg_type = msg_type;
  header.target_id = target_id;
  header.user_id = user_id;
  header.sequence = sequence;
  header.sequence_done = sequence_done;
  return header;
}

// compat_extra is left alone: it belongs to the payload.
void NetMessage::SetHeader(const NetMessageHeader& header) {
  msg_length = header.msg_length;
  feature_flags = header.feature_flags;
  compat_flags = header.compat_flags;
  msg_flags = header.msg_flags;
  msg_type = header.msg_type;
  target_id = header.target_id;
  user_id = header.user_id;
  sequence = header.sequence;
  sequence_done = header.sequence_done;
}
