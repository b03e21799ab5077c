// NetMessage: the base of every message of the cluster protocol, holding the
// header fields and the virtual operations through which framing, factory,
// senders and servers handle a message of any class; SimpleMsg, the message
// without payload.
//
// Ownership: a message belongs to whoever built it or asked the factory for
// it. A decoded message may hold views into the receive buffer, which must
// outlive it.
//
// Threading: a message is used by one thread at a time. EncodePayload is
// const and deterministic: the frame writer may run it twice and expects the
// same bytes.
#pragma once

#include <sys/socket.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/toolkit/Time.h"
#include "net/msg/BitStore.h"
#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"
#include "net/msg/Fields.h"
#include "net/msg/NetMessageHeader.h"

class Socket;

class NetMessage {
 public:
  // compat_flags: set in every message built here; no receiver tests it.
  static constexpr uint8_t kCompatFlagDefault = 0x01;
  // compat_flags: the payload starts with the u32 compat_extra.
  static constexpr uint8_t kCompatFlagExtra = 0x02;
  // msg_flags: a forwarded mirrored request carries the mirror trailer.
  static constexpr uint8_t kMsgFlagMirrorTrailer = 0x01;
  // msg_flags bits a mirroring-capable class may receive.
  static constexpr uint8_t kMsgFlagsMirroring = 0x07;
  static constexpr uint32_t kUserIdNone = 0xFFFFFFFF;

  // Where the answer to a received request goes. Does not own the socket, the
  // address or the buffer; valid only during the Process call it is given to.
  // peer_name and SendResponse use the socket's interface and are defined
  // with the socket layer; the frame they send is MsgLib::EncodeFrameInto's.
  struct RespCtx {
    // Sender of a datagram request; null for a request from a stream socket.
    const sockaddr* peer_addr = nullptr;
    // The socket the request came in on.
    Socket* sock = nullptr;
    // Buffer the answer is encoded into, supplied by the receiver.
    char* resp_buf = nullptr;
    uint32_t resp_buf_size = 0;
    // The clock a send is timed on: the coarse monotonic one.
    timespec (*coarse_clock)() = &Time::NowCoarse;

    // The requester, for log lines: the datagram's sender address, or for a
    // stream request "type.id.peer.fd" (the peer's node type name and id,
    // the socket's peer name and descriptor).
    std::string peer_name() const;
    // Encodes `resp` with its header into resp_buf and sends it to the
    // requester. An answer that does not fit is logged and not sent; a send
    // that took more than 1000 ms is logged.
    void SendResponse(const NetMessage& resp) const;
  };

  explicit NetMessage(uint16_t type) : msg_type(type) {}
  virtual ~NetMessage() = default;

  // Handles a received message and answers through `ctx`; false: not handled
  // here.
  virtual bool Process(RespCtx& ctx);
  // The log form; "NoMsgDetails" unless a class gives its fields.
  virtual std::string ToStr() const;
  virtual bool IgnoreWarning() const { return false; }
  // The feature_flags bits a received message of this class may carry.
  virtual uint16_t GetFeatureMask() const { return 0; }
  // True for classes that may receive msg_flags bits 0..2.
  virtual bool IsSupportMirroring() const { return false; }
  virtual bool IsSupportsOriginalClientID() const { return false; }
  // Each clears the class's own feature bit for a peer lacking the feature.
  virtual void RemoveIpv6Flag() {}
  virtual void RemoveSyncNicFlag() {}
  virtual void RemoveVersionInfo() {}
  // Writes the payload behind the header; only through `enc`.
  virtual void EncodePayload(Encoder& enc) const = 0;
  // Reads the payload from exactly `len` bytes at `buf`; true on success.
  // Bytes behind the last field are ignored.
  virtual bool DecodePayload(const char* buf, size_t len) = 0;

  NetMessageHeader Header() const;
  // Takes over the nine header fields of a received frame.
  void SetHeader(const NetMessageHeader& header);

  uint32_t compat_extra = 0;
  uint32_t msg_length = 0;
  uint16_t feature_flags = 0;
  uint8_t compat_flags = kCompatFlagDefault;
  uint8_t msg_flags = 0;
  uint16_t msg_type;
  uint16_t target_id = 0;
  uint32_t user_id = kUserIdNone;
  uint64_t sequence = 0;
  uint64_t sequence_done = 0;
  // True in every newly built message; carried for the peers' layout of the
  // base, read by nothing.
  bool fresh = true;
  // CIDR text of the socket a datagram arrived on (set by the UDP server).
  std::string cidr;

 protected:
  NetMessage(const NetMessage&) = default;
  NetMessage& operator=(const NetMessage&) = default;
};

// A message without payload: writes nothing, accepts any payload. Base of the
// payload-less requests; with type 0, the factory's answer to an unknown type.
class SimpleMsg : public NetMessage {
 public:
  explicit SimpleMsg(uint16_t type = 0) : NetMessage(type) {}
  void EncodePayload(Encoder&) const override {}
  bool DecodePayload(const char*, size_t) override { return true; }
};
