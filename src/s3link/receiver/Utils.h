// The HTTP receiver's descriptor helpers and its tick.
//
// The free functions register, re-arm and remove descriptors of an epoll
// instance for the receiver's connections. Utils holds the connection timer
// list and the tick period; SIGALRM reaches the receiver's loop as one byte
// sent by sig_handler to the receiver's signal pipe, and the loop then runs
// timer_handler, which expires timers and asks for the next alarm.
//
// The clock and the alarm are a seam (TickPlatform): the real ones are
// time() and alarm(); tests give their own and deliver the tick by calling
// sig_handler themselves.
//
// Threading: sig_handler may run on any thread, also in signal context: it
// only sends one byte without blocking and keeps errno. Everything else runs
// on the receiver's loop thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "s3link/receiver/sort_timer_lst.h"

// Adds O_NONBLOCK to the descriptor's flags; answers the old flags.
int setnonblocking(int fd);
// Registers `fd` for EPOLLIN | EPOLLRDHUP, plus EPOLLONESHOT with
// `one_shot`, plus EPOLLET in trigger mode 1, and makes it non-blocking.
void addfd(int epollfd, int fd, bool one_shot, int TRIGMode);
// Re-arms `fd` with `ev` | EPOLLONESHOT, plus EPOLLRDHUP when `ev` asks for
// reading, plus EPOLLET in trigger mode 1. A socket armed for sending is not
// woken by the end of the peer's data: it would be woken again at once for
// as long as the answer waits for room.
void modfd(int epollfd, int fd, int ev, int TRIGMode);
// Removes `fd` from the epoll instance and closes it.
void removefd(int epollfd, int fd);
// The peer's address in IPv6 presentation form (IPv4 peers in their
// IPv4-mapped form), for log lines.
std::string Ip2Char(const sockaddr_in6* address);

// The receiver's clock and alarm.
struct TickPlatform {
  // Seconds since the epoch; unset: time().
  std::function<int64_t()> now;
  // Asks for SIGALRM after the given seconds; unset: alarm().
  std::function<void(unsigned)> alarm;

  int64_t Now() const;
  void Alarm(unsigned seconds) const;
};

class Utils {
 public:
  Utils() = default;
  explicit Utils(TickPlatform platform) : platform_(std::move(platform)) {}

  // Stores the tick period in seconds.
  void init(int timeslot) { m_TIMESLOT = timeslot; }

  // Sends the signal number's low byte to the signal pipe of the listening
  // receiver, when there is one.
  static void sig_handler(int sig);
  // Expires the timers due now, then asks for the next alarm.
  void timer_handler();
  // Sends `info` to the socket as it stands and closes the socket.
  static void show_error(int connfd, const char* info);

  int64_t Now() const { return platform_.Now(); }
  void Alarm(unsigned seconds) const { platform_.Alarm(seconds); }

  sort_timer_lst m_timer_lst;
  int m_TIMESLOT = 0;

  // The signal pipe of the receiver that listens (element 1 is written by
  // sig_handler); null when none does.
  static std::atomic<int*> u_pipefd;

 private:
  TickPlatform platform_;
};
