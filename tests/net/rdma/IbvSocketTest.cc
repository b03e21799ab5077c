#include "net/rdma/IbvSocket.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/rdma/RdmaTestSupport.h"
#include "net/sock/SocketTestSupport.h"

namespace {
using namespace ibvsock_internal;
using rdmatest::RdmaTest;
using socktest::LogCapture;

struct SockDeleter {
  void operator()(IBVSocket* s) const { ibvsock_destruct(s); }
};
using SockPtr = std::unique_ptr<IBVSocket, SockDeleter>;

class IbvSocketTest : public RdmaTest {
 protected:
  // A socket bound to the fake device, ready for a context.
  SockPtr Bound() {
    SockPtr s(ibvsock_construct());
    EXPECT_TRUE(ibvsock_get_sock_valid(s.get()));
    EXPECT_TRUE(ibvsock_bind_to_addr(s.get(), htonl(0x0a000001), 0));
    return s;
  }
};

TEST(IbvCommDestTest, PrivateDataRoundTripsAndBadDataIsRefused) {
  IBVCommDest dest;
  dest.magic = kIbvCommDestMagic;
  dest.version = 1;
  dest.control_addr = 0x1122334455667788ULL;
  dest.control_rkey = 0xabcd;
  dest.buf_num = 40;
  dest.buf_size = 32768;
  uint8_t wire[40] = {};
  IbvCommDestToWire(dest, wire);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire), 8), std::string("tessari\0", 8));
  EXPECT_EQ(wire[8], 1);
  EXPECT_EQ(wire[16], 0x88);
  EXPECT_EQ(wire[28], 40);

  struct Case {
    const char* what;
    size_t length;
    int corrupt_at;
    bool ok;
    bool warns;
  } cases[] = {
      {"exactly 36 bytes", 36, -1, true, false},
      {"extra bytes are ignored", 40, -1, true, false},
      {"35 bytes", 35, -1, false, true},
      {"a wrong magic", 36, 0, false, false},
      {"another version", 36, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t copy[40];
    std::memcpy(copy, wire, sizeof(copy));
    if (c.corrupt_at >= 0) copy[c.corrupt_at] ^= 0x04;
    LogCapture log;
    IBVCommDest* out = reinterpret_cast<IBVCommDest*>(1);
    EXPECT_EQ(parse_comm_dest(copy, c.length, &out), c.ok);
    if (c.ok) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->control_addr, dest.control_addr);
      EXPECT_EQ(out->control_rkey, dest.control_rkey);
      EXPECT_EQ(out->buf_num, 40u);
      EXPECT_EQ(out->buf_size, 32768u);
      delete out;
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(log.Log().find("Bad private data size. length=35") != std::string::npos, c.warns);
  }
  IBVCommDest* out = nullptr;
  EXPECT_FALSE(parse_comm_dest(nullptr, 36, &out));
}

TEST_F(IbvSocketTest, TheBufferGeometryIsCappedAndBounded) {
  struct Case {
    uint32_t num;
    uint32_t size;
    bool ok;
    uint32_t num_after;
    std::string line;
  } cases[] = {
      {1000, 4096, true, 256, ""},
      {0, 4096, false, 0, "BufNum is too small. buf_num=0, min_buf_num=1"},
      {1, 4096, false, 1, "BufNum is too small. buf_num=1, min_buf_num=2"},
      {4, 4095, false, 4, "BufSize is too small. buf_size=4095, min_buf_size=4096"},
      {2, 4096, true, 2, ""},
      {256, 524289, false, 256, "BufSize * bufNum is too large. buffer_space=134217984, max_buffer_space=134217728"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + " x " + std::to_string(c.size));
    SockPtr s = Bound();
    IBVCommConfig cfg{c.num, c.size, 0};
    IBVCommContext* ctx = nullptr;
    LogCapture log;
    EXPECT_EQ(create_comm_ctx(s.get(), s->cm_id, &cfg, &ctx), c.ok);
    EXPECT_EQ(cfg.buf_num, c.num_after);
    if (!c.line.empty()) {
      EXPECT_NE(log.Log().find(c.line), std::string::npos) << log.Log();
    }
    if (ctx) {
      EXPECT_EQ(ctx->send_credit, c.num_after - 1);
      EXPECT_EQ(ctx->recv_credit, c.num_after - 1);
      EXPECT_EQ(ctx->parity_buf, ctx->recv_area + uint64_t(ctx->buf_num) * ctx->buf_size);
      s->comm_ctx = ctx;
    }
  }
}

TEST_F(IbvSocketTest, AConnectionCheckWithoutAQueuePairBreaksTheSocket) {
  SockPtr s = Bound();
  IBVCommConfig cfg{4, 4096, 0};
  ASSERT_TRUE(create_comm_ctx(s.get(), s->cm_id, &cfg, &s->comm_ctx));
  ibv_qp* qp = s->comm_ctx->qp;
  s->comm_ctx->qp = nullptr;
  LogCapture log;
  EXPECT_EQ(ibvsock_check_conn(s.get()), -1);
  s->comm_ctx->qp = qp;
  EXPECT_EQ(s->err_state, -1);
  const std::string text = log.Log();
  EXPECT_NE(text.find("Detected QP null"), std::string::npos);
  EXPECT_NE(text.find("DumpStack"), std::string::npos);
  EXPECT_NE(text.find("Detected QP error state err="), std::string::npos);
  char buf[4];
  EXPECT_EQ(ibvsock_send(s.get(), buf, 4, 0), -1);
  EXPECT_EQ(ibvsock_recvT(s.get(), buf, 4, 0, 10), -1);
}

TEST_F(IbvSocketTest, OneSidedTransfersCopyBetweenRegisteredBuffers) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  IBVSocket* c = client_->ibv_sock();
  IBVCommContext* peer_ctx = server().ibv_sock()->comm_ctx;
  // The peer's send area is registered; write into it, read it back.
  std::vector<char> local(4194304, 'x');
  const uint64_t remote = reinterpret_cast<uint64_t>(peer_ctx->send_area);
  EXPECT_EQ(client_->write(local.data(), reinterpret_cast<uint64_t>(local.data()), 100, 0, remote,
                           peer_ctx->sendMR->rkey),
            100);
  EXPECT_EQ(peer_ctx->send_area[99], 'x');
  std::memset(peer_ctx->send_area, 'y', 300);
  const uint64_t base = reinterpret_cast<uint64_t>(local.data());
  uint64_t locals[3] = {base, base + 1000, base + 2000};
  uint64_t remotes[3] = {remote, remote + 100, remote + 200};
  uint32_t lengths[3] = {100, 100, 100};
  EXPECT_EQ(client_->readv(local.data(), 3, locals, lengths, 0, remotes, peer_ctx->sendMR->rkey), 0);
  EXPECT_EQ(local[1050], 'y');
  EXPECT_EQ(local[2099], 'y');
  EXPECT_EQ(local[2100], 'x');
  EXPECT_EQ(c->comm_ctx->buf_key_map.size(), 1u) << "the local buffer is registered once";
  EXPECT_EQ(c->rdma_window_kb, 0u) << "the agent's configuration takes the unwindowed form";
}

TEST_F(IbvSocketTest, VectoredTransfersAreCutIntoBatches) {
  auto listener = MakeListener();
  Connect(*listener, 64, 4096);
  IBVSocket* c = client_->ibv_sock();
  IBVCommContext* peer_ctx = server().ibv_sock()->comm_ctx;
  std::vector<char> local(4194304, 'x');
  const uint64_t base = reinterpret_cast<uint64_t>(local.data());
  const uint64_t remote = reinterpret_cast<uint64_t>(peer_ctx->recv_area);
  using Batches = std::vector<std::vector<uint32_t>>;
  struct Case {
    const char* what;
    uint64_t window_kb;
    std::vector<uint32_t> lengths;
    Batches batches;
  } cases[] = {
      {"one segment in a 64 KiB window", 64, {204800}, {{65536}, {65536}, {65536}, {8192}}},
      {"two segments in a 64 KiB window", 64, {10240, 102400}, {{10240, 55296}, {47104}}},
      {"130 segments unwindowed", 0, std::vector<uint32_t>(130, 8),
       {std::vector<uint32_t>(65, 8), std::vector<uint32_t>(65, 8)}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    c->rdma_window_kb = cs.window_kb;
    std::vector<uint64_t> locals, remotes;
    uint64_t offset = 0;
    for (uint32_t len : cs.lengths) {
      locals.push_back(base + offset);
      remotes.push_back(remote + offset);
      offset += len;
    }
    const size_t before = fabric_.rdma_batches().size();
    ASSERT_EQ(ibvsock_writev(c, local.data(), static_cast<int>(cs.lengths.size()), locals.data(), cs.lengths.data(), 0,
                             remotes.data(), peer_ctx->recvMR->rkey),
              0);
    Batches all = fabric_.rdma_batches();
    EXPECT_EQ(Batches(all.begin() + static_cast<long>(before), all.end()), cs.batches);
  }
}

}  // namespace
