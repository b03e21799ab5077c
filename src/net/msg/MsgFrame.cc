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
  // The payload encoders make no frames of their own, so the scratch is
  // never in use twice on one thread.
  thread_local std::vector<char> scratch(kFirstFrameBuffer);
  Encoder first(scratch.data(), static_cast<uint32_t>(scratch.size()));
  EncodeFrame(msg, first);
  if (first.Fits()) return std::vector<char>(scratch.data(), scratch.data() + first.Length());
  // The failed pass counted the exact length.
  const uint32_t len = first.Length();
  if (len <= kKeptFrameScratch) {
    scratch.resize(len);
    Encoder second(scratch.data(), len);
    EncodeFrame(msg, second);
    if (!second.Fits()) return {};  // a payload that changed between passes
    return std::vector<char>(scratch.data(), scratch.data() + second.Length());
  }
  std::vector<char> buf(len);
  Encoder second(buf.data(), len);
  EncodeFrame(msg, second);
  if (!second.Fits()) return {};
  buf.resize(second.Length());
  return buf;
}

uint32_t EncodeFrameInto(const NetMessage& msg, char* buf, uint32_t buf_size) {
  Encoder enc(buf, buf_size);
  EncodeFrame(msg, enc);
  return enc.Fits() ? enc.Length() : 0;
}

}  // namespace MsgLib
