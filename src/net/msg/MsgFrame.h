// Turning a message into a frame: the 40-byte header from the message's own
// fields, then its payload.
//
// Threading: no state; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "net/msg/NetMessage.h"

namespace MsgLib {

// The first buffer a frame is encoded into; a larger frame costs one more,
// exactly sized pass.
inline constexpr uint32_t kFirstFrameBuffer = 2048;

// The whole frame of `msg`; its size equals the length stored at offset 0.
// The message itself is not changed (its msg_length stays as it was).
std::vector<char> CreateMsgBuf(const NetMessage& msg);

// Encodes the frame of `msg` into `buf` and stores its length at offset 0.
// Returns the frame length, or 0 when the frame does not fit `buf_size`
// bytes (nothing usable is left in `buf` then).
uint32_t EncodeFrameInto(const NetMessage& msg, char* buf, uint32_t buf_size);

}  // namespace MsgLib
