// The two-sided data path of the RDMA engine: an ibvsock_send/ibvsock_recvT
// ping-pong between both ends of one connection over the in-process fake
// fabric, driven alternately from one thread. The fake delivers a message
// when it is posted, so nothing waits and no thread switch is measured:
// what is left is the engine's own work per message plus the fake's data
// movement.
//
// Two references run in the same process, interleaved with the engine:
// - "rings": the three copies of a message through plain rings of N slots
//   (into the send slot, across into the peer's receive slot, out to the
//   caller), the data movement the engine's design needs;
// - "fake": those copies plus what the fake adds per message (a heap copy of
//   the message and its allocation), the data movement of this set-up.
// A ratio is reference time / engine time: 1 means the engine adds nothing
// to the data movement. At 32 KiB the engine should reach at least 0.8 of
// the fake reference (median over the repetitions); the 64-byte ratios show
// the engine's per-message cost and have no aim.
//
// Usage: lorm_net_rdma_bench [repetitions] (default 7, at least 5).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net/rdma/FakeRdmaVerbs.h"
#include "net/rdma/RDMASocket.h"
#include "net/rdma/RdmaSettings.h"

namespace {

constexpr uint32_t kN = 40;
constexpr uint32_t kS = 32768;
constexpr uint16_t kPort = 7300;

using Clock = std::chrono::steady_clock;

double NsPerMessage(Clock::duration spent, uint64_t messages) {
  return std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(messages);
}

// Keeps the compiler from dropping copies whose result nobody reads.
volatile char g_sink;

// One connected pair over the fake fabric.
class Pair {
 public:
  Pair() {
    listener_ = std::make_unique<RDMASocketImpl>(RdmaSettings::BuiltIn(), NicAddressList{});
    listener_->BindToAddr(kPort);
    listener_->Listen();
    client_ = std::make_unique<RDMASocketImpl>(RdmaSettings::BuiltIn(), NicAddressList{});
    client_->SetBuffers(kN, kS);
    std::thread acceptor([this] {
      for (int round = 0; round < 8 && !server_; ++round) {
        pollfd watch{listener_->GetFD(), POLLIN, 0};
        if (poll(&watch, 1, 5000) <= 0) return;
        server_ = listener_->Accept(nullptr, nullptr);
      }
    });
    client_->Connect(IpAddr::V4(10, 0, 0, 2), kPort);
    acceptor.join();
    if (!server_) {
      std::fprintf(stderr, "the connection was not accepted\n");
      std::exit(1);
    }
  }
  IBVSocket* client() { return client_->ibv_sock(); }
  IBVSocket* server() { return static_cast<RDMASocketImpl&>(*server_).ibv_sock(); }

 private:
  std::unique_ptr<RDMASocketImpl> listener_;
  std::unique_ptr<RDMASocketImpl> client_;
  std::unique_ptr<Socket> server_;
};

// `rounds` round trips of `len` bytes: two messages each.
Clock::duration Engine(Pair& pair, uint32_t len, uint64_t rounds) {
  std::vector<char> out(len, 'p'), in(len);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < rounds; ++i) {
    if (ibvsock_send(pair.client(), out.data(), len, 0) != len ||
        ibvsock_recvT(pair.server(), in.data(), len, 0, 1000) != len ||
        ibvsock_send(pair.server(), in.data(), len, 0) != len ||
        ibvsock_recvT(pair.client(), in.data(), len, 0, 1000) != len) {
      std::fprintf(stderr, "the ping-pong failed at round %llu\n", static_cast<unsigned long long>(i));
      std::exit(1);
    }
  }
  const auto spent = Clock::now() - start;
  g_sink = in[len - 1];
  return spent;
}

// Both directions' rings of N slots of S bytes.
struct Rings {
  std::vector<char> send[2];
  std::vector<char> recv[2];
  uint32_t next[2] = {0, 0};
  Rings() {
    for (int side = 0; side < 2; ++side) {
      send[side].assign(size_t(kN) * kS, 0);
      recv[side].assign(size_t(kN) * kS, 0);
    }
  }
};

// One message from `side` to the other: into the send slot, across, out.
template <bool kFakeMovement>
void Move(Rings& rings, int side, const char* src, char* dst, uint32_t len) {
  const uint32_t slot = rings.next[side];
  rings.next[side] = (slot + 1) % kN;
  char* send_slot = rings.send[side].data() + size_t(slot) * kS;
  char* recv_slot = rings.recv[1 - side].data() + size_t(slot) * kS;
  std::memcpy(send_slot, src, len);
  if constexpr (kFakeMovement) {
    // The fake's in-flight copy: allocated, filled, delivered, freed.
    std::vector<char> bytes(len);
    std::memcpy(bytes.data(), send_slot, len);
    std::memcpy(recv_slot, bytes.data(), len);
  } else {
    std::memcpy(recv_slot, send_slot, len);
  }
  std::memcpy(dst, recv_slot, len);
}

template <bool kFakeMovement>
Clock::duration Reference(uint32_t len, uint64_t rounds) {
  Rings rings;
  std::vector<char> out(len, 'p'), in(len);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < rounds; ++i) {
    Move<kFakeMovement>(rings, 0, out.data(), in.data(), len);
    Move<kFakeMovement>(rings, 1, in.data(), in.data(), len);
  }
  const auto spent = Clock::now() - start;
  g_sink = in[len - 1];
  return spent;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  FakeRdmaVerbs fabric;
  struct Size {
    uint32_t len;
    uint64_t rounds;
    std::vector<double> vs_rings;
    std::vector<double> vs_fake;
  } sizes[] = {{64, 200000, {}, {}}, {32768, 4000, {}, {}}};
  {
    Pair pair;
    // Warm-up: caches, allocator and branch predictors settle.
    for (Size& size : sizes) {
      Engine(pair, size.len, size.rounds / 10);
      Reference<false>(size.len, size.rounds / 10);
      Reference<true>(size.len, size.rounds / 10);
    }
    std::printf("N=%u S=%u, %d repetitions\n", kN, kS, repetitions);
    std::printf("%-6s %-4s %12s %12s %12s %10s %10s\n", "bytes", "rep", "engine ns", "rings ns", "fake ns", "vs rings",
                "vs fake");
    for (int rep = 0; rep < repetitions; ++rep) {
      for (Size& size : sizes) {
        const uint64_t messages = 2 * size.rounds;
        const double engine = NsPerMessage(Engine(pair, size.len, size.rounds), messages);
        const double rings = NsPerMessage(Reference<false>(size.len, size.rounds), messages);
        const double fake = NsPerMessage(Reference<true>(size.len, size.rounds), messages);
        size.vs_rings.push_back(rings / engine);
        size.vs_fake.push_back(fake / engine);
        std::printf("%-6u %-4d %12.1f %12.1f %12.1f %10.2f %10.2f\n", size.len, rep + 1, engine, rings, fake,
                    rings / engine, fake / engine);
      }
    }
  }
  for (const Size& size : sizes) {
    std::printf("%u bytes: median ratio vs rings %.2f, vs fake %.2f%s\n", size.len, Median(size.vs_rings),
                Median(size.vs_fake),
                size.len == 32768 ? (Median(size.vs_fake) >= 0.8 ? " (aim 0.8 met)" : " (aim 0.8 missed)") : "");
  }
  return 0;
}
