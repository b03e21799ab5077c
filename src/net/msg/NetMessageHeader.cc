#include "net/msg/NetMessageHeader.h"

void NetMessageHeader::Encode(Encoder& enc) const {
  enc % msg_length % feature_flags % compat_flags % msg_flags;
  enc.PutBlock(kNetMessagePrefix, sizeof kNetMessagePrefix);
  enc % msg_type % target_id % user_id % sequence % sequence_done;
}

NetMessageHeader NetMessageHeader::Decode(const char* buf, size_t len) {
  // A field-wise read where a short buffer fails only the fields behind its
  // end: each field has its own decoder positioned at its offset.
  NetMessageHeader header;
  auto read = [&](auto& field, uint32_t offset) {
    if (len < offset + sizeof(field)) return;
    Decoder dec(buf + offset, sizeof(field));
    dec % field;
  };
  read(header.msg_length, 0);
  read(header.feature_flags, 4);
  read(header.compat_flags, 6);
  read(header.msg_flags, 7);
  read(header.msg_type, 16);
  read(header.target_id, 18);
  read(header.user_id, 20);
  read(header.sequence, 24);
  read(header.sequence_done, 32);
  return header;
}
