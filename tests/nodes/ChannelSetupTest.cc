/*
 * Runs a pool's connection set-up against a loopback listener that merely records, and compares
 * the bytes with the frames expected for each kind of pool. RecordSetUp ends the recording with a
 * marker sent as the first request, and SplitFrames cuts what came before it into frames whose
 * type, header and payload are checked. The other two tests search the captured log for the
 * authentication value and decode peer-info payloads without a connection.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/channel/ChannelMsgs.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace channel_setup_test {
namespace {
using nodestest::FakeNodeEnv;
using socktest::Listener;
using socktest::LogCapture;

const std::string kRequest = "REQUEST!";

// Copies four bytes in host order, so the value matches the wire's only on a little-endian host.
// The caller must keep at + 4 within the string.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
uint16_t Le16(const std::string& bytes, size_t at) {
  uint16_t v;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// What a peer that only records bytes sees on a new connection before the
// first request: acquires one socket, sends kRequest on it and returns
// everything received before that marker.
std::string RecordSetUp(Listener& listener, NodeConnPool& pool, const Node* announce) {
  Socket* s = pool.AcquireSocket(announce, {}, true);
  std::unique_ptr<Socket> peer = listener.socket.Accept(nullptr, nullptr);
  s->Send(kRequest.data(), kRequest.size(), 0);
  std::string got;
  char buf[256];
  // A read may end in the middle of a frame or of the marker, so the tail of everything received
  // so far is compared before each further read. The bound of 64 reads ends the loop if the marker
  // does not come.
  for (int reads = 0; reads < 64; ++reads) {
    if (got.size() >= kRequest.size() && got.compare(got.size() - kRequest.size(), kRequest.size(), kRequest) == 0) {
      break;
    }
    int64_t n = peer->RecvT(buf, sizeof(buf), 0, 5000);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_GE(got.size(), kRequest.size());
  // The accepting end closes on return, so the stream is removed from the pool rather than
  // released for reuse.
  pool.InvalidateSock(s);
  return got.substr(0, got.size() - kRequest.size());
}

struct Frame {
  uint16_t type;
  std::string bytes;
};

// Follows the length prefix, which counts the 40-byte header: frames of 48 and 44 bytes are cut at
// 0 and 48, and the walk ends at 92. Leftover bytes fail the expectation, but the whole frames
// before them are still returned.
std::vector<Frame> SplitFrames(const std::string& bytes) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (at + 40 <= bytes.size()) {
    uint32_t len = Le32(bytes, at);
    // A length of 0 would keep the walk on the same spot forever, and one past the end would yield
    // a cut frame.
    if (len < 40 || at + len > bytes.size()) break;
    frames.push_back({Le16(bytes, at + 16), bytes.substr(at, len)});
    at += len;
  }
  EXPECT_EQ(at, bytes.size()) << "bytes that are no whole frame";
  return frames;
}

TEST(ChannelSetupTest, ANewConnectionSendsExactlyTheSetUpFramesItNeeds) {
  constexpr uint64_t kAuth = 0x1122334455667788ull;
  struct Case {
    const char* what;
    bool main_pool_of_stored_node;
    uint64_t auth;
    bool announce;
    std::vector<uint16_t> types;
  } cases[] = {
      {"stored node's main pool: indirect channel only", true, 0, false, {4001}},
      {"sync pool without authentication: nothing before the request", false, 0, false, {}},
      {"authentication comes first", true, kAuth, false, {4007, 4001}},
      {"sync pool with authentication", false, kAuth, false, {4007}},
      {"announcing a node", false, 0, true, {4011}},
      {"everything, in order", true, kAuth, true, {4007, 4001, 4011}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNodeEnv env;
    env.Change([&](PoolSettings& s) { s.conn_auth_hash = c.auth; });
    Listener listener;
    Node node(env, "oss1", 3, 0, listener.port, nodestest::LoopbackNics(), nullptr);
    node.node_type = NODETYPE_Storage;
    // The store that takes a node in makes its main pool indirect.
    if (c.main_pool_of_stored_node) node.conn_pool()->set_direct_channel(false);
    NodeConnPool& pool = c.main_pool_of_stored_node ? *node.conn_pool() : *node.sync_pool();
    Node announced(env, "oss7", 7, 0, 0, {}, nullptr);
    announced.node_type = NODETYPE_Storage;

    std::vector<Frame> frames = SplitFrames(RecordSetUp(listener, pool, c.announce ? &announced : nullptr));
    std::vector<uint16_t> types;
    for (const Frame& f : frames) types.push_back(f.type);
    ASSERT_EQ(types, c.types);

    for (const Frame& f : frames) {
      // Default header: compat flags 1, feature and message flags 0, user id
      // none, target id and sequences 0.
      EXPECT_EQ(f.bytes[4], 0);
      EXPECT_EQ(f.bytes[5], 0);
      EXPECT_EQ(f.bytes[6], 1);
      EXPECT_EQ(f.bytes[7], 0);
      EXPECT_EQ(Le16(f.bytes, 18), 0);
      EXPECT_EQ(Le32(f.bytes, 20), 0xFFFFFFFFu);
      EXPECT_EQ(f.bytes.substr(24, 16), std::string(16, '\0'));
      switch (f.type) {
        case 4007:
          ASSERT_EQ(f.bytes.size(), 48u);
          // The eight bytes of kAuth, least significant first.
          EXPECT_EQ(f.bytes.substr(40), std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
          break;
        case 4001:
          ASSERT_EQ(f.bytes.size(), 44u);
          EXPECT_EQ(Le32(f.bytes, 40), 0u);
          break;
        case 4011:
          ASSERT_EQ(f.bytes.size(), 48u);
          // Type 2 and id 7 of the announced node, as two little-endian words.
          EXPECT_EQ(f.bytes.substr(40), std::string("\x02\0\0\0\x07\0\0\0", 8));
          break;
      }
    }
  }
}

TEST(ChannelSetupTest, TheAuthenticationValueNeverReachesTheLog) {
  constexpr uint64_t kAuth = 0x0badc0ffee123457ull;
  FakeNodeEnv env;
  env.Change([](PoolSettings& s) { s.conn_auth_hash = kAuth; });
  LogCapture log;
  Listener listener;
  Node node(env, "oss1", 3, 0, listener.port, nodestest::LoopbackNics(), nullptr);
  node.conn_pool()->set_direct_channel(false);
  RecordSetUp(listener, *node.conn_pool(), nullptr);
  std::string text = log.Log();
  // With an empty log the searches below would pass without having tested anything.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find(std::to_string(kAuth)), std::string::npos);
  EXPECT_EQ(text.find(std::to_string(static_cast<int64_t>(kAuth))), std::string::npos);
  // Leaves out the leading zero, so that lower-case hex is found with or without padding.
  EXPECT_EQ(text.find("badc0ffee"), std::string::npos);
}

// Flag value 3 puts one more word before the type, so 5, 2, 7 decodes to type 2 and id 7. A field
// that is cut short stays 0 while the one before it is kept: six bytes give type 2, id 0 and a
// false result.
TEST(ChannelSetupTest, PeerInfoPayloadsDecodeAsFarAsTheyGo) {
  struct Case {
    const char* what;
    uint8_t compat_flags;
    std::string payload;
    bool ok;
    uint32_t type;
    uint32_t id;
  } cases[] = {
      {"type and id", 1, std::string("\x02\0\0\0\x07\0\0\0", 8), true, 2, 7},
      {"trailing bytes are ignored", 1, std::string("\x04\0\0\0\x09\0\0\0\xff\xff\xff\xff", 12), true, 4, 9},
      {"cut inside the id", 1, std::string("\x02\0\0\0\x07\0", 6), false, 2, 0},
      {"cut inside the type", 1, std::string("\x02\0\0", 3), false, 0, 0},
      {"with the extra word", 3, std::string("\x05\0\0\0\x02\0\0\0\x07\0\0\0", 12), true, 2, 7},
      {"extra word only", 3, std::string("\x05\0\0\0", 4), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerInfoMsg msg;
    msg.compat_flags = c.compat_flags;
    EXPECT_EQ(msg.DecodePayload(c.payload.data(), c.payload.size()), c.ok);
    EXPECT_EQ(msg.node_type, c.type);
    EXPECT_EQ(msg.node_id, c.id);
  }
}
}  // namespace
}  // namespace channel_setup_test
