/*
 * Builds message objects from type numbers and received frames. A raw frame has its lengths
 * checked, then goes to the header overload, which asks the virtual CreateMessage(type) for an
 * empty object, fills in the header, checks both flag fields and decodes the payload last. Refusal
 * is signalled by msg_type 0 in the returned object.
 */
#include "net/msg/NetMessageFactory.h"

#include "common/toolkit/Log.h"
#include "net/msg/OpCodes.h"

std::unique_ptr<NetMessage> AbstractNetMessageFactory::CreateResponseMessage(uint16_t type) const {
  return Create(MsgTable::kResponse, type);
}

std::unique_ptr<NetMessage> AbstractNetMessageFactory::CreateMessage(const NetMessageHeader& header,
                                                                     const char* payload,
                                                                     size_t payload_len) const {
  std::unique_ptr<NetMessage> msg = CreateMessage(header.msg_type);
  // Returns before SetHeader, which would overwrite the 0 with the received type.
  if (msg->msg_type == 0) {
    if (unknown_type_log_.Admit()) LOG(GENERAL, WARN, "Received an invalid msg={}", OpCodes::ToStr(header.msg_type));
    return msg;
  }
  // Must precede DecodePayload, whose field lists test compat_flags and feature_flags to know
  // which fields are present.
  msg->SetHeader(header);
  // With mask 0x01, flags 0x03 leave 0x02 and the frame is refused.
  if (header.feature_flags & ~msg->GetFeatureMask()) {
    if (incompatible_log_.Admit())
      LOG(GENERAL, WARN, "Received a incompatible msg={} flags={:#x}", OpCodes::ToStr(header.msg_type),
          header.feature_flags);
    msg->msg_type = 0;
    return msg;
  }
  unsigned accepted = msg->IsSupportMirroring() ? NetMessage::kMsgFlagsMirroring : 0;
  if (header.msg_flags & ~accepted) {
    if (flags_log_.Admit())
      LOG(GENERAL, WARN, "Received a invalid msg={} flags={:#x}", OpCodes::ToStr(header.msg_type),
          unsigned{header.msg_flags});
    msg->msg_type = 0;
    return msg;
  }
  if (!msg->DecodePayload(payload, payload_len)) {
    if (decode_log_.Admit())
      LOG(GENERAL, INFO, "Failed to decode msg={} payload={}", OpCodes::ToStr(header.msg_type), payload_len);
    msg->msg_type = 0;
  }
  return msg;
}

std::unique_ptr<NetMessage> AbstractNetMessageFactory::CreateMessage(const char* buf, size_t len) const {
  // Decoding ahead of the length test works because fields beyond `len` read as 0.
  NetMessageHeader header = NetMessageHeader::Decode(buf, len);
  if (len < kNetMessageHeaderSize || header.msg_length < kNetMessageHeaderSize) {
    // No whole header, or a frame claiming to be shorter than its header: a
    // protocol error, never a payload of negative length.
    if (unknown_type_log_.Admit()) LOG(GENERAL, WARN, "Received an invalid msg={}", OpCodes::ToStr(header.msg_type));
    return std::make_unique<SimpleMsg>(0);
  }
  return CreateMessage(header, buf + kNetMessageHeaderSize, len - kNetMessageHeaderSize);
}

std::unique_ptr<NetMessage> NetMessageFactory::CreateMessage(uint16_t type) const {
  // A kSent type matches neither lookup and so ends as type 0.
  if (auto msg = CreateResponseMessage(type)) return msg;
  if (auto msg = Create(MsgTable::kAgent, type)) return msg;
  return std::make_unique<SimpleMsg>(0);
}
