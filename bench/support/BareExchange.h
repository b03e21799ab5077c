// BareExchange: what one blocking request and answer over loopback cost on
// this machine with plain sockets and no agent code, with and without a
// server that holds each answer back by a delay d. Set beside a benchmark's
// bound of d + round trip, it gives the ceiling that the host's scheduling
// puts on any client that sleeps while its request is out: a thread that
// sleeps for d and is woken by the answer takes longer to run again than
// one that waits only a round trip (on a virtual machine tens of
// microseconds more), which the round trip measured without delay never
// shows.
//
// The server thread spins through the delay from the request's arrival, so
// that the answer leaves when d is over; the client blocks in poll() as the
// agent's sockets do.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/BlockingIo.h"

namespace benchsupport {

struct BareExchangeFigures {
  // The mean round trip of a small request and answer without delay.
  double hot_rtt_s = 0;
  // The mean exchange with the delay and the answer size asked for.
  double cycle_s = 0;
  bool ok = false;

  // What the exchanges reach against the bound d + hot round trip: the
  // most a blocking client can come to it here.
  double Ceiling(double delay_s) const { return cycle_s > 0 ? (delay_s + hot_rtt_s) / cycle_s : 0; }
};

namespace bare_detail {

constexpr size_t kRequestBytes = 100;
constexpr size_t kHotAnswerBytes = 64;
// Every wait of the loop is bounded: a lost peer ends the measurement.
constexpr int kWaitMs = 5000;

inline int Listener(sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void NoDelay(int fd) {
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

inline bool RecvAll(int fd, char* buf, size_t len) { return benchsupport::RecvAll(fd, buf, len, kWaitMs); }
using benchsupport::SendAll;

}  // namespace bare_detail

// `trips` exchanges with `delay` and answers of `answer_bytes`, after the
// hot round trip (as many exchanges, no delay, small answers); each after a
// warm-up.
inline BareExchangeFigures MeasureBareExchange(std::chrono::nanoseconds delay, size_t answer_bytes, int trips) {
  using namespace bare_detail;
  using Clock = std::chrono::steady_clock;
  BareExchangeFigures figures;
  sockaddr_in addr{};
  const int listener = Listener(addr);
  if (listener < 0) return figures;
  std::atomic<int64_t> delay_ns{0};
  std::atomic<size_t> answer_len{kHotAnswerBytes};
  const size_t largest = std::max(answer_bytes, kHotAnswerBytes);
  std::thread server([&] {
    pollfd watch{listener, POLLIN, 0};
    if (poll(&watch, 1, kWaitMs) <= 0) return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    NoDelay(fd);
    std::vector<char> buf(std::max(largest, kRequestBytes));
    while (RecvAll(fd, buf.data(), kRequestBytes)) {
      const auto until = Clock::now() + std::chrono::nanoseconds(delay_ns.load());
      while (Clock::now() < until) {
      }
      if (!SendAll(fd, buf.data(), answer_len.load())) break;
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (ok) NoDelay(fd);
  std::vector<char> buf(std::max(largest, kRequestBytes));
  // The mean exchange in seconds, or a negative value when one failed.
  auto loop = [&](int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (!SendAll(fd, buf.data(), kRequestBytes) || !RecvAll(fd, buf.data(), answer_len.load())) return -1.0;
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / count;
  };
  const int warm_up = std::max(1, trips / 10);
  if (ok) {
    ok = loop(warm_up) >= 0;
    figures.hot_rtt_s = loop(trips);
    answer_len = answer_bytes;
    delay_ns = delay.count();
    ok = ok && figures.hot_rtt_s > 0 && loop(warm_up) >= 0;
    figures.cycle_s = ok ? loop(trips) : -1;
    ok = ok && figures.cycle_s > 0;
  }
  if (fd >= 0) close(fd);
  // The server's wait for a connection or a request ends within kWaitMs.
  server.join();
  close(listener);
  figures.ok = ok;
  return figures;
}

// The median ceiling of `rounds` measurements of about half a second each.
// Run apart from the figures it is set beside: right after it, the round
// trips a benchmark measures come out shorter than on a machine that
// did not just run it.
inline double MedianBareCeiling(std::chrono::nanoseconds delay, size_t answer_bytes, int rounds) {
  const double delay_s = std::chrono::duration<double>(delay).count();
  // A round trip is some tens of microseconds.
  const int trips = std::max(500, static_cast<int>(0.5 / (delay_s + 50e-6)));
  std::vector<double> ceilings;
  for (int i = 0; i < std::max(1, rounds); ++i) {
    const BareExchangeFigures bare = MeasureBareExchange(delay, answer_bytes, trips);
    if (bare.ok) ceilings.push_back(bare.Ceiling(delay_s));
  }
  if (ceilings.empty()) return 0;
  std::sort(ceilings.begin(), ceilings.end());
  return ceilings[ceilings.size() / 2];
}

}  // namespace benchsupport
