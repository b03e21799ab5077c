/*
 * Checks how MsgLib picks a receive timeout and reads one frame, using a fake stream over a byte
 * vector. The frame tests build bytes whose first four hold the claimed length, hand the stream to
 * RecvMsgBuf and judge the returned length, in places also how far the stream was read. A refused
 * frame yields length 0, while a disconnect arrives as an exception.
 */
#include "net/msg/MsgRecv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/msg/MsgFrame.h"

namespace {

struct Disconnected : std::runtime_error {
  Disconnected() : std::runtime_error("disconnected") {}
};

// A stream holding fixed bytes; reading past them throws as a disconnect.
struct FakeStream {
  std::vector<char> bytes;
  size_t pos = 0;
  std::vector<int> timeouts;
  std::string peer_name_ = "peer:1";

  void RecvExactT(char* buf, uint64_t len, int, int timeout) {
    timeouts.push_back(timeout);
    if (pos + len > bytes.size()) throw Disconnected();
    std::memcpy(buf, bytes.data() + pos, len);
    pos += len;
  }
};

// The buffer is never shorter than 40 bytes, so a claimed length of 0, 12 or 39 still lets the
// header read succeed and leaves the decision to the length check.
std::vector<char> FrameOfLength(uint32_t len) {
  std::vector<char> frame(len < 40 ? 40 : len, '\x33');
  std::memcpy(frame.data(), &len, 4);
  return frame;
}

TEST(MsgRecvTest, TimeoutFromTheConfig) {
  struct Case {
    RpcTimeoutCfg cfg;
    int ms;
  };
  // A value of 0 with the first flag set becomes 120000 and -1 passes through; 500 with neither
  // flag set gives 0.
  const Case cases[] = {
      {{0, true, false}, 120000}, {{-1, true, false}, -1},  {{500, false, true}, 500},
      {{500, true, true}, 500},   {{500, false, false}, 0}, {{200000, true, false}, 200000},
  };
  for (const Case& c : cases) EXPECT_EQ(MsgLib::RecvTimeoutMs(c.cfg), c.ms) << c.cfg.ms;
}

TEST(MsgRecvTest, FramesBySize) {
  struct Case {
    uint32_t len;
    bool received;
  };
  const Case cases[] = {{40, true}, {41, true}, {65536, true}, {65537, true}, {39, false}, {0, false}, {0x8000001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    FakeStream stream{FrameOfLength(c.len)};
    // One above the largest accepted length, 0x8000000; 40 bytes are enough because the refusal
    // comes before any body read.
    if (c.len == 0x8000001) stream.bytes.resize(40);
    MsgLib::RecvBuf got = MsgLib::RecvMsgBuf(&stream, RpcTimeoutCfg{500, false, true});
    EXPECT_EQ(got.len, c.received ? c.len : 0u);
    EXPECT_EQ(got.buf != nullptr, c.received);
    if (c.received) {
      EXPECT_EQ(std::memcmp(got.buf.get(), stream.bytes.data(), c.len), 0);
      EXPECT_EQ(stream.pos, c.len);
    } else {
      EXPECT_EQ(stream.pos, 40u);  // nothing behind the header is read
    }
    EXPECT_EQ(stream.timeouts.front(), 500);
  }
}

TEST(MsgRecvTest, LargestFrameIsAccepted) {
  FakeStream stream{FrameOfLength(0x8000000)};
  EXPECT_EQ(MsgLib::RecvMsgBuf(&stream, RpcTimeoutCfg{}).len, 0x8000000u);
}

TEST(MsgRecvTest, DisconnectPassesThrough) {
  FakeStream stream{FrameOfLength(100)};
  // The 40-byte header fits, but the other 60 bytes would end at 100, past the 60 held, so the
  // second read throws.
  stream.bytes.resize(60);
  EXPECT_THROW(MsgLib::RecvMsgBuf(&stream, RpcTimeoutCfg{}), Disconnected);
}

TEST(MsgRecvTest, CallersBuffer) {
  SimpleMsg msg(1017);
  FakeStream stream{MsgLib::CreateMsgBuf(msg)};
  std::vector<char> buf(64);
  EXPECT_EQ(MsgLib::RecvMsgBuf(&stream, buf.data(), buf.size(), 10), 40u);

  // One byte more than the 64-byte buffer holds, so the result is 0.
  FakeStream big{FrameOfLength(65)};
  EXPECT_EQ(MsgLib::RecvMsgBuf(&big, buf.data(), buf.size(), 10), 0u);
  FakeStream small{FrameOfLength(12)};
  EXPECT_EQ(MsgLib::RecvMsgBuf(&small, buf.data(), buf.size(), 10), 0u);
  EXPECT_EQ(small.pos, 40u);
}

}  // namespace
