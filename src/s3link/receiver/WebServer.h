// WebServer: the receiver of S3 event notifications, the thread "webserver".
// It listens in plain HTTP/1.1 on an IPv6 address (by default the
// any-address, which takes IPv4 peers too), multiplexes every connection
// with epoll on its one thread, parses each request in the connection's
// slot (http_conn) and hands every complete request to the HTTP work queue
// as one work; the work answers through the slot, sending the answer itself
// when the socket takes it whole, and this thread sends the rest of any
// other (see http_conn). A request the parser refuses is answered 400 here and closed; it
// never becomes a work.
//
// Connections are closed by a timer list: 180 s after accepting, or 600 s
// after the last read or send, at the first tick after that (the timer of
// a kept-alive connection whose answer a worker sent is listed at the
// loop's next pass, which comes within a second). SIGALRM drives
// the ticks, every 60 s (Utils::sig_handler forwards it to the loop through
// the server's signal pipe); the clock and the alarm are a seam. A slot
// handed to a work has no timer: it is never closed under the work.
//
// A connection whose descriptor number has no slot (MAX_FD or more), or
// that would pass the bound of connections kept in all or from its peer's
// address (ConnLimits), gets the 429 answer and is closed. When the process
// is out of descriptors, the listening socket rests for a moment
// (kAcceptPauseMs) instead of being polled again at once: the waiting
// connections stay queued until descriptors are free. These refusals are
// logged a few lines per second.
//
// Ownership: the slots, the client records and the timers live until the
// destructor, which closes the connections still open. Works hold pointers
// to slots: the queue's workers must be joined before the server is
// destroyed.
//
// Threading: the loop, accepting, reading, parsing, timers and sending run
// on the server's thread; works answer on worker threads (see http_conn).
// TerminateSelf may be called from any thread and wakes the loop at once.
#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Thread.h"
#include "common/toolkit/LogThrottle.h"
#include "s3link/receiver/ConnLimits.h"
#include "s3link/receiver/HttpConnWork.h"
#include "s3link/receiver/Utils.h"
#include "s3link/receiver/http_conn.h"
#include "s3link/receiver/sort_timer_lst.h"

class MultiWorkQueue;

// Where the receiver meets the host.
struct WebServerPlatform {
  // Milliseconds of a monotonic clock; unset: CLOCK_MONOTONIC.
  std::function<int64_t()> monotonic_ms;
  // accept(2) of the listening socket; unset: accept(2).
  std::function<int(int, sockaddr*, socklen_t*)> accept;
  // The IPv6 address text to listen on; "::" is every address.
  std::string bind_address = "::";
  TickPlatform tick;
};

struct WebServerDeps {
  // Takes the works of complete requests; must outlive the server.
  MultiWorkQueue* queue = nullptr;
  // Makes the work of one complete request.
  std::function<std::unique_ptr<Work>(HttpRequest)> make_work;
  WebServerPlatform platform;
  // Connection slots: descriptor numbers from this one on are refused.
  int max_fd = 20480;
  // Connections kept at once, in all and from one address; 0: as many as
  // there are slots.
  ConnBounds bounds;
};

class WebServer : public Thread {
 public:
  static constexpr int MAX_FD = 20480;
  static constexpr int MAX_EVENT_NUMBER = 10000;
  static constexpr int TIMESLOT = 60;
  // The listening socket's accept queue. Senders post notifications in
  // bursts: a short queue would drop their connection attempts, which they
  // retry only after a second or more. The kernel caps it at
  // net.core.somaxconn.
  static constexpr int LISTEN_BACKLOG = SOMAXCONN;
  // How long the listening socket rests after the process ran out of
  // descriptors.
  static constexpr int64_t kAcceptPauseMs = 100;

  WebServer(int port, WebServerDeps deps);
  ~WebServer() override;

  void TerminateSelf() override;

  // The port listened on (the bound one when the port given was 0); 0 until
  // the server listens.
  uint16_t BoundPort() const { return bound_port_.load(); }

  // SO_RCVBUF of the listening socket; throws SocketException
  // "GetSoRcvBuf: <system error>" when it cannot be read.
  int GetSoRcvBuf();
  // Raises SO_RCVBUF to `size` when it is smaller; answers the value before.
  int SetSoRcvBuf(int size);

 protected:
  // Listens, then loops until stopped. A failure to listen throws
  // ModuleInitException "Unable to initialize the web server." to the
  // application.
  void Run() override;

 private:
  [[nodiscard]] bool EventListen();
  void EventLoop();
  [[nodiscard]] bool DealClientData();
  // Stops or resumes polling the listening socket.
  void PauseAccepting();
  void ResumeAccepting();
  // The wait of the next pass: up to the end of a rest of the listener.
  int NextWaitMs();
  int64_t NowMs() const;
  void Timer(int connfd, sockaddr_in6 client_address);
  void AdjustTimer(util_timer* timer);
  // Closes the connection of `sockfd` and drops its timer (which may be
  // null).
  void DealTimer(util_timer* timer, int sockfd);
  void DealWithRead(int sockfd);
  void DealWithWrite(int sockfd);
  [[nodiscard]] bool DealWithSignal(bool& timeout);

  // Parses what the slot holds and acts on the result: reads on, hands the
  // request over, or answers a refused one.
  void ProcessRequest(int sockfd);
  void HandOver(int sockfd);
  // Expiry now + 600 s, listing a timer when the slot has none.
  void TouchTimer(int sockfd);
  // Expiry `expire` (seconds since the epoch), the same way.
  void TouchTimerAt(int sockfd, int64_t expire);
  // A timer for `client`, expiring at `expire`: one kept from a hand-over
  // when there is one, so that a request costs no allocation of a timer.
  std::unique_ptr<util_timer> NewTimer(client_data& client, int64_t expire);
  // Lists the timers of the connections whose answers workers sent.
  void TimeSentAnswers();
  void CloseConn(int sockfd) { DealTimer(users_timer_[sockfd].timer, sockfd); }
  void CloseFds();

  // Constant after construction.
  const int m_port;
  const WebServerDeps deps_;
  const int max_fd_;
  // Linger off; the listening socket level-triggered, connections
  // edge-triggered.
  static constexpr int m_OPT_LINGER = 0;
  static constexpr int m_LISTENTrigmode = 0;
  static constexpr int m_CONNTrigmode = 1;
  // The 429 answer for a connection without a slot.
  const std::string busy_answer_;

  // Touched by the server's thread only (the destructor runs after it).
  // Before the slots: they release into it when they close.
  ConnLimits limits_;
  // The end of the listener's rest; 0 while it is polled.
  int64_t accept_resume_ms_ = 0;
  int m_listenfd = -1;
  int m_epollfd = -1;
  int m_pipefd[2] = {-1, -1};
  std::vector<epoll_event> events_;
  // Before the slots, which refer to it.
  SentAnswers sent_;
  std::vector<SentAnswers::Entry> sent_batch_;
  // Indexed by descriptor number; max_fd_ records each.
  std::unique_ptr<http_conn[]> users_;
  std::unique_ptr<client_data[]> users_timer_;
  // Timers taken from connections handed to works, for reuse; at most one
  // for each connection a work holds.
  std::vector<std::unique_ptr<util_timer>> spare_timers_;
  // After the tables: its timers point into users_timer_.
  Utils utils_;

  // Thread-safe by themselves.
  LogThrottle accept_error_log_{"accept error"};
  LogThrottle busy_log_{"Internal server busy"};
  LogThrottle limit_log_{"Refused a connection over the receiver's bounds"};
  std::atomic<uint16_t> bound_port_{0};
  // The pipe end TerminateSelf writes to wake the loop; -1 before listening.
  std::atomic<int> wake_fd_{-1};
};
