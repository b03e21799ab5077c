#include "net/msg/MsgFrame.h"

namespace MsgLib {

namespace {

// Header and payload into `enc`, then the final length over offset 0.
void EncodeFrame(const NetMessage& msg, Encoder& enc) {
  msg.Header().Encode(enc);
  msg.EncodePayload(enc);
  enc.PatchU32(0, enc.Length(), enc.Capacity());
}

}  // namespace

std::vector<char> CreateMsgBuf(const NetMessage& msg) {
  std::vector<char> buf(kFirstFrameBuffer);
  Encoder first(buf.data(), kFirstFrameBuffer);
  EncodeFrame(msg, first);
  if (first.Fits()) {
    buf.resize(first.Length());
    return buf;
  }
  // The failed pass counted the exact length.
  buf.assign(first.Length(), 0);
  Encoder second(buf.data(), static_cast<uint32_t>(buf.size()));
  EncodeFrame(msg, second);
  if (!second.Fits()) return {};  // a payload that changed between passes
  return buf;
}

uint32_t EncodeFrameInto(const NetMessage& msg, char* buf, uint32_t buf_size) {
  Encoder enc(buf, buf_size);
  EncodeFrame(msg, enc);
  return enc.Fits() ? enc.Length() : 0;
}

}  // namespace MsgLib
