// Reading one frame from a stream socket: the 40-byte header first, then the
// rest of the length it announces.
//
// The functions are templates over the socket, which needs
// `RecvExactT(char* buf, uint64_t len, int flags, int timeout_ms)` (receives
// exactly len bytes or throws) and a `peer_name_` text; the socket
// exceptions pass through to the caller, the owned buffer freed first.
//
// A frame whose msg_length is below the header size is a protocol error:
// nothing behind its header is read, and the caller gives up the connection
// as for an oversized frame.
//
// Threading: no state; a socket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/toolkit/Log.h"
#include "net/msg/NetMessageHeader.h"
#include "net/msg/RpcTimeoutCfg.h"

namespace MsgLib {

// The failed allocation of a frame up to this length logs the text of a
// first buffer, of a longer one that of an enlarged buffer: the texts the
// operators search for.
inline constexpr uint32_t kRecvFirstBufferSize = 65536;
// The at_least wait.
inline constexpr int kRecvAtLeastMs = 120000;

struct FreeBuffer {
  void operator()(char* buf) const { std::free(buf); }
};
// A frame read from a stream: an owned malloc'd buffer and the frame length.
// Empty (no buffer, length 0) on failure.
struct RecvBuf {
  std::unique_ptr<char, FreeBuffer> buf;
  uint32_t len = 0;
};

// The receive time-out in ms (-1: no limit, 0: do not wait).
inline int RecvTimeoutMs(const RpcTimeoutCfg& cfg) {
  if (cfg.exact) return cfg.ms;
  if (cfg.at_least) return cfg.ms < 0 ? -1 : (cfg.ms > kRecvAtLeastMs ? cfg.ms : kRecvAtLeastMs);
  return 0;
}

inline uint32_t FrameLength(const char* header) {
  uint32_t len;
  std::memcpy(&len, header, 4);
  return wire::ToLittle(len);
}

// Reads one frame into a buffer of its own, sized to the frame: the header
// is read first, so a page of a large listing costs one allocation of its
// length and no copy beyond the header's.
template <typename Sock>
RecvBuf RecvMsgBuf(Sock* sock, RpcTimeoutCfg cfg) {
  char header[kNetMessageHeaderSize];
  int timeout = RecvTimeoutMs(cfg);
  sock->RecvExactT(header, kNetMessageHeaderSize, 0, timeout);
  uint32_t len = FrameLength(header);
  if (len > kNetMessageMaxLength) {
    LOG(GENERAL, WARN, "Received a overbig msg size={} from={}", len, sock->peer_name_);
    return {};
  }
  if (len < kNetMessageHeaderSize) {
    LOG(GENERAL, WARN, "Received a undersized msg size={} from={}", len, sock->peer_name_);
    return {};
  }
  std::unique_ptr<char, FreeBuffer> buf(static_cast<char*>(std::malloc(len)));
  if (!buf) {
    if (len > kRecvFirstBufferSize) LOG(GENERAL, WARN, "Failed to realloc len={} peer={}", len, sock->peer_name_);
    else LOG(GENERAL, WARN, "Failed to alloc mem peer={}", sock->peer_name_);
    return {};
  }
  std::memcpy(buf.get(), header, kNetMessageHeaderSize);
  if (len > kNetMessageHeaderSize) sock->RecvExactT(buf.get() + kNetMessageHeaderSize, len - kNetMessageHeaderSize, 0, timeout);
  return RecvBuf{std::move(buf), len};
}

// Reads one frame into the caller's buffer of `buf_size` (at least 40) bytes.
// Returns the frame length, or 0 when the frame does not fit or is shorter
// than its header.
template <typename Sock>
uint32_t RecvMsgBuf(Sock* sock, char* buf, size_t buf_size, int timeout_ms) {
  sock->RecvExactT(buf, kNetMessageHeaderSize, 0, timeout_ms);
  uint32_t len = FrameLength(buf);
  if (buf_size < len) {
    LOG(GENERAL, WARN, "Received a too big msg from={}", sock->peer_name_);
    return 0;
  }
  if (len < kNetMessageHeaderSize) {
    LOG(GENERAL, WARN, "Received a undersized msg size={} from={}", len, sock->peer_name_);
    return 0;
  }
  if (len > kNetMessageHeaderSize) sock->RecvExactT(buf + kNetMessageHeaderSize, len - kNetMessageHeaderSize, 0, timeout_ms);
  return len;
}

}  // namespace MsgLib
