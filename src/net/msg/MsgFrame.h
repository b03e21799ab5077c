// Turning a message into a frame: the 40-byte header from the message's own
// fields, then its payload.
//
// Threading: any thread; the scratch buffer is the thread's own.
#pragma once

#include <cstdint>
#include <vector>

#include "net/msg/NetMessage.h"

namespace MsgLib {

// The first buffer a frame is encoded into; a larger frame costs one more,
// exactly sized pass.
inline constexpr uint32_t kFirstFrameBuffer = 2048;
// Each thread encodes into a scratch buffer of its own that keeps the size
// of the largest frame it has made, up to this size, so that a thread that
// answers listing pages encodes each page once; the frame handed out is an
// exact copy. A larger frame is encoded a second time straight into its own
// buffer.
inline constexpr uint32_t kKeptFrameScratch = 65536;

// The whole frame of `msg`; its size equals the length stored at offset 0.
// The message itself is not changed (its msg_length stays as it was).
std::vector<char> CreateMsgBuf(const NetMessage& msg);

// Encodes the frame of `msg` into `buf` and stores its length at offset 0.
// Returns the frame length, or 0 when the frame does not fit `buf_size`
// bytes (nothing usable is left in `buf` then).
uint32_t EncodeFrameInto(const NetMessage& msg, char* buf, uint32_t buf_size);

}  // namespace MsgLib
