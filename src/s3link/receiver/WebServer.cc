/*
 * Runs the HTTP receiver on one thread: an epoll loop accepts connections, reads and parses
 * requests, hands complete ones to the work queue and finishes answers that wait for room. A
 * connection's descriptor is also its index into users_ and users_timer_, so a slot is free for
 * reuse once the descriptor is closed. While a work has a slot, the loop ignores its events and
 * keeps no timer for it; the worker reports its answer through sent_, and the loop then lists a
 * timer again. Signals and stop requests arrive as bytes on a socket pair, so they are handled
 * between events on the same thread.
 */
#include "s3link/receiver/WebServer.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"

namespace {

constexpr int kRcvBufSize = 4194304;
// The longest sleep of one pass: a worker's sent answer gets its timer within about a second even
// when no descriptor reports anything.
constexpr int kEpollWaitMs = 1000;
// A fresh connection gets this shorter time; the first TouchTimer replaces it with the idle time,
// counted from then.
constexpr int64_t kAcceptTimeoutSec = 180;
constexpr int64_t kIdleTimeoutSec = 600;

// Bounds left 0 take no connection away: as many as there are slots.
ConnBounds BoundsOf(ConnBounds bounds, int slots) {
  // The total is settled first because the peer bound falls back to it: with 1000 slots, bounds of
  // 0 and 0 become 1000 and 1000, while 200 and 0 become 200 and 200.
  if (bounds.total <= 0) bounds.total = slots;
  if (bounds.per_peer <= 0) bounds.per_peer = bounds.total;
  return bounds;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Members are initialized in the order of their declaration, not of this list: deps_ must be
// declared before max_fd_, and max_fd_ before limits_, users_ and users_timer_, which take their
// size from it.
WebServer::WebServer(int port, WebServerDeps deps)
    : Thread("webserver"),
      m_port(port),
      deps_(std::move(deps)),
      max_fd_(deps_.max_fd > 0 ? deps_.max_fd : MAX_FD),
      busy_answer_(http_conn::CloseAnswer(http_conn::TRY_AGAIN)),
      limits_(BoundsOf(deps_.bounds, max_fd_)),
      sent_(deps_.platform.tick),
      users_(std::make_unique<http_conn[]>(static_cast<size_t>(max_fd_))),
      users_timer_(std::make_unique<client_data[]>(static_cast<size_t>(max_fd_))),
      utils_(deps_.platform.tick) {}

WebServer::~WebServer() { CloseFds(); }

void WebServer::CloseFds() {
  // A failed compare_exchange_strong overwrites its expected value, so it gets a local copy. The
  // exchange clears the global pointer only while it still names this server's pipe; one that
  // another receiver has published since stays.
  int* ours = m_pipefd;
  Utils::u_pipefd.compare_exchange_strong(ours, nullptr);
  wake_fd_ = -1;
  // Slots that never had a connection have a null conn and are skipped. This runs while the epoll
  // descriptor is still open and published.
  for (int fd = 0; fd < max_fd_; fd++) {
    if (users_timer_[fd].conn && users_[fd].Sockfd() != -1) users_[fd].close_conn(true);
  }
  int epollfd = m_epollfd;
  http_conn::m_epollfd.compare_exchange_strong(epollfd, -1);
  CloseIfOpen(m_epollfd);
  CloseIfOpen(m_listenfd);
  CloseIfOpen(m_pipefd[0]);
  CloseIfOpen(m_pipefd[1]);
}

void WebServer::TerminateSelf() {
  // The stop is recorded before the byte is sent, so the loop finds IsTerminating() true when the
  // byte wakes it. In the other order it could wake, see nothing and sleep again.
  Thread::TerminateSelf();
  // Any byte but SIGALRM's only wakes the loop.
  int fd = wake_fd_.load();
  char wake = 0;
  if (fd >= 0) (void)send(fd, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void WebServer::Run() {
  Thread::RegSignalHandler();
  try {
    if (!EventListen()) throw ModuleInitException("Unable to initialize the web server.");
    EventLoop();
    LOG(GENERAL, INFO, "Webserver module stopped");
  } catch (std::exception& e) {
    // A std::exception ends here instead of leaving the thread: the owning application decides
    // what follows, and a thread without one only logs it.
    if (ThreadingApp* app = Thread::CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Webserver failed: {}", e.what());
    }
  }
}

int WebServer::GetSoRcvBuf() {
  int size = 0;
  socklen_t len = sizeof(size);
  if (getsockopt(m_listenfd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0)
    throw SocketException(std::string("GetSoRcvBuf: ") + strerror(errno));
  return size;
}

int WebServer::SetSoRcvBuf(int size) {
  // Only ever raises the size, and answers the size from before the change.
  int current = GetSoRcvBuf();
  if (current < size) (void)setsockopt(m_listenfd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  return current;
}

// Every step that fails returns at once and leaves what is already open to CloseFds. The signal
// pipe is published last, when the loop's descriptors are all in place.
bool WebServer::EventListen() {
  m_listenfd = socket(AF_INET6, SOCK_STREAM, 0);
  if (m_listenfd < 0) {
    LOG(GENERAL, ERR, "Failed to create socket, errno={}", errno);
    return false;
  }
  linger tmp = {m_OPT_LINGER, 1};
  setsockopt(m_listenfd, SOL_SOCKET, SO_LINGER, &tmp, sizeof(tmp));
  int flag = 1;
  setsockopt(m_listenfd, SOL_SOCKET, SO_REUSEADDR, &flag, sizeof(flag));
  // IPv4 peers must reach the any-address whatever the host's default.
  int v6only = 0;
  setsockopt(m_listenfd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));

  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(m_port));
  if (inet_pton(AF_INET6, deps_.platform.bind_address.c_str(), &address.sin6_addr) != 1 ||
      bind(m_listenfd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    LOG(GENERAL, ERR, "Failed to bind port={}, errno={}", m_port, errno);
    return false;
  }
  if (listen(m_listenfd, LISTEN_BACKLOG) != 0) {
    LOG(GENERAL, ERR, "Failed to listen port={}, errno={}", m_port, errno);
    return false;
  }
  // Read back because port 0 lets the kernel choose; bound_port_ then holds the real one.
  socklen_t len = sizeof(address);
  if (getsockname(m_listenfd, reinterpret_cast<sockaddr*>(&address), &len) == 0)
    bound_port_ = ntohs(address.sin6_port);
  if (GetSoRcvBuf() < kRcvBufSize) SetSoRcvBuf(kRcvBufSize);

  utils_.init(TIMESLOT);
  m_epollfd = epoll_create(5);
  if (m_epollfd < 0) {
    LOG(GENERAL, ERR, "epoll failure, errno={}", errno);
    return false;
  }
  events_.resize(MAX_EVENT_NUMBER);
  addfd(m_epollfd, m_listenfd, false, m_LISTENTrigmode);
  http_conn::m_epollfd = m_epollfd;

  if (socketpair(AF_UNIX, SOCK_STREAM, 0, m_pipefd) != 0) {
    LOG(GENERAL, ERR, "Failed to create sockpair, errno={}", errno);
    // Marks both ends as not open, so that CloseFds does not close a descriptor that was never
    // made.
    m_pipefd[0] = m_pipefd[1] = -1;
    return false;
  }
  setnonblocking(m_pipefd[1]);
  addfd(m_epollfd, m_pipefd[0], false, 0);
  wake_fd_ = m_pipefd[1];
  // A stop asked for before the pipe existed found nothing to wake.
  if (IsTerminating()) TerminateSelf();

  // Starts the chain of ticks: each timer_handler asks for the next alarm itself.
  utils_.Alarm(TIMESLOT);
  Utils::u_pipefd = m_pipefd;
  LOG(GENERAL, INFO, "webserver listen port:{} ok.", bound_port_.load());
  return true;
}

int64_t WebServer::NowMs() const {
  if (deps_.platform.monotonic_ms) return deps_.platform.monotonic_ms();
  // The monotonic clock keeps a change of the system time from stretching or cutting the accept
  // pause. For example, 12 s and 345678901 ns give 12345 ms.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int WebServer::NextWaitMs() {
  // A resume time of 0 means accepting is not paused. Otherwise the wait ends when the pause does:
  // 300 ms left gives 300, 2500 ms left gives 1000 and another look on the next pass.
  if (accept_resume_ms_ == 0) return kEpollWaitMs;
  const int64_t left = accept_resume_ms_ - NowMs();
  if (left <= 0) {
    ResumeAccepting();
    return kEpollWaitMs;
  }
  return static_cast<int>(std::min<int64_t>(left, kEpollWaitMs));
}

void WebServer::PauseAccepting() {
  // Level-triggered, the listener would report the waiting connection again
  // at once, for as long as no descriptor is free.
  epoll_event event{};
  event.data.fd = m_listenfd;
  // An empty mask keeps the listener registered but silent for new connections, which wait in its
  // backlog until ResumeAccepting restores the mask.
  event.events = 0;
  epoll_ctl(m_epollfd, EPOLL_CTL_MOD, m_listenfd, &event);
  accept_resume_ms_ = NowMs() + kAcceptPauseMs;
}

void WebServer::ResumeAccepting() {
  epoll_event event{};
  event.data.fd = m_listenfd;
  event.events = EPOLLIN | EPOLLRDHUP;
  epoll_ctl(m_epollfd, EPOLL_CTL_MOD, m_listenfd, &event);
  accept_resume_ms_ = 0;
}

void WebServer::EventLoop() {
  while (!IsTerminating()) {
    int number = epoll_wait(m_epollfd, events_.data(), MAX_EVENT_NUMBER, NextWaitMs());
    if (number < 0) {
      // A signal can interrupt the wait; the loop goes round again and looks at the stop request
      // first.
      if (errno == EINTR) continue;
      LOG(GENERAL, ERR, "epoll failure, errno={}", errno);
      return;
    }
    // Before the events: a connection a worker answered reports nothing
    // before its timer is listed.
    TimeSentAnswers();
    // The tick is only noted during the events and run after them, so a connection that was active
    // in this pass has its timer moved before expiry is judged.
    bool timeout = false;
    for (int i = 0; i < number; i++) {
      int sockfd = events_[i].data.fd;
      uint32_t ev = events_[i].events;
      if (sockfd == m_listenfd) {
        LOG(GENERAL, DBG, "New client conn come, sockfd={}.", sockfd);
        (void)DealClientData();
      } else if (sockfd == m_pipefd[0]) {
        if ((ev & EPOLLIN) && DealWithSignal(timeout)) continue;
        LOG(GENERAL, ERR, "Failed to DealWithSignal.");
        // A pipe that hung up would report it on every pass.
        epoll_ctl(m_epollfd, EPOLL_CTL_DEL, m_pipefd[0], nullptr);
      } else if (sockfd < 0 || sockfd >= max_fd_ || users_[sockfd].WithWorker()) {
        // No slot of the loop's: nothing to do here.
        continue;
      } else if (ev & (EPOLLHUP | EPOLLERR)) {
        // Checked ahead of reading and writing, because after an error or a full hangup no answer
        // can be delivered.
        LOG(GENERAL, DBG, "Client closed sock, sockfd={}.", sockfd);
        CloseConn(sockfd);
      } else if (ev & EPOLLOUT) {
        // Armed for the answer: a peer that closed only its sending side
        // still reads it.
        DealWithWrite(sockfd);
      } else if (ev & (EPOLLIN | EPOLLRDHUP)) {
        // Data and the end of the peer's data may come in one wake-up: what
        // arrived is read and answered first.
        LOG(GENERAL, DBG, "Read client data, sockfd={}.", sockfd);
        DealWithRead(sockfd);
      }
    }
    if (timeout) {
      utils_.timer_handler();
      LOG(GENERAL, DBG, "timer tick");
    }
  }
}

bool WebServer::DealClientData() {
  sockaddr_in6 client_address{};
  socklen_t client_addrlength = sizeof(client_address);
  auto* peer = reinterpret_cast<sockaddr*>(&client_address);
  int connfd = deps_.platform.accept ? deps_.platform.accept(m_listenfd, peer, &client_addrlength)
                                     : accept(m_listenfd, peer, &client_addrlength);
  if (connfd < 0) {
    // Saved at once, since the calls made before the log line may change errno.
    const int err = errno;
    // Out of descriptors (or of memory for one): nothing can be accepted
    // until some are free again.
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) PauseAccepting();
    if (accept_error_log_.Admit()) LOG(GENERAL, ERR, "accept error, errno={}", err);
    return false;
  }
  // The descriptor is the slot index, so one past the arrays cannot be served. This comes before
  // limits_.Admit, so such a connection is never counted against the bounds.
  if (connfd >= max_fd_) {
    Utils::show_error(connfd, busy_answer_.c_str());
    if (busy_log_.Admit()) LOG(GENERAL, ERR, "Internal server busy");
    return false;
  }
  if (!limits_.Admit(client_address.sin6_addr)) {
    Utils::show_error(connfd, busy_answer_.c_str());
    if (limit_log_.Admit())
      LOG(GENERAL, WARN, "Refused a connection over the receiver's bounds. peer={}, open={}, of_peer={}",
          Ip2Char(&client_address), limits_.Total(), limits_.OfPeer(client_address.sin6_addr));
    return false;
  }
  Timer(connfd, client_address);
  LOG(GENERAL, DBG, "accept new conn add={}", Ip2Char(&client_address));
  return true;
}

void WebServer::Timer(int connfd, sockaddr_in6 client_address) {
  users_[connfd].init(connfd, client_address, m_CONNTrigmode, &limits_, &sent_);
  client_data& client = users_timer_[connfd];
  client.address = client_address;
  client.sockfd = connfd;
  client.conn = &users_[connfd];
  // A timer left from the slot's former connection would close the new one at the old time.
  if (client.timer) {
    utils_.m_timer_lst.del_timer(client.timer);
    client.timer = nullptr;
  }
  client.timer = utils_.m_timer_lst.add_timer(NewTimer(client, utils_.Now() + kAcceptTimeoutSec));
}

std::unique_ptr<util_timer> WebServer::NewTimer(client_data& client, int64_t expire) {
  std::unique_ptr<util_timer> timer;
  // Reuses the timers HandOver set aside; all three fields are written below, so nothing of the
  // former use remains in them.
  if (spare_timers_.empty()) {
    timer = std::make_unique<util_timer>();
  } else {
    timer = std::move(spare_timers_.back());
    spare_timers_.pop_back();
  }
  timer->user_data = &client;
  timer->cb_func = cb_func;
  timer->expire = expire;
  return timer;
}

void WebServer::AdjustTimer(util_timer* timer) {
  timer->expire = utils_.Now() + kIdleTimeoutSec;
  utils_.m_timer_lst.adjust_timer(timer);
  LOG(GENERAL, DBG, "adjust timer once");
}

void WebServer::TouchTimer(int sockfd) {
  client_data& client = users_timer_[sockfd];
  if (client.timer) {
    AdjustTimer(client.timer);
    return;
  }
  TouchTimerAt(sockfd, utils_.Now() + kIdleTimeoutSec);
}

void WebServer::TouchTimerAt(int sockfd, int64_t expire) {
  client_data& client = users_timer_[sockfd];
  if (client.timer) {
    // Only moves a timer later. A worker's answer sent at 1000 asks for 1600, but if the loop has
    // since set 1650, that stays.
    if (client.timer->expire >= expire) return;
    client.timer->expire = expire;
    utils_.m_timer_lst.adjust_timer(client.timer);
    return;
  }
  client.timer = utils_.m_timer_lst.add_timer(NewTimer(client, expire));
}

void WebServer::TimeSentAnswers() {
  sent_.Take(sent_batch_);
  for (const SentAnswers::Entry& entry : sent_batch_) {
    if (entry.sockfd < 0 || entry.sockfd >= max_fd_) continue;
    // Closed (or its descriptor reused) since: nothing of it to time.
    if (users_[entry.sockfd].Generation() != entry.generation) continue;
    // Counted from the moment of sending, not from this pass, so a late wake-up does not lengthen
    // the idle time.
    TouchTimerAt(entry.sockfd, entry.sent_at + kIdleTimeoutSec);
  }
}

void WebServer::DealTimer(util_timer* timer, int sockfd) {
  client_data& client = users_timer_[sockfd];
  // Runs the callback an expiring timer would run, then unlists the timer so that a tick cannot
  // run it again for this slot. A null timer, as after a hand-over, skips the removal.
  cb_func(&client);
  if (timer) utils_.m_timer_lst.del_timer(timer);
  client.timer = nullptr;
  LOG(GENERAL, DBG, "close fd {}", sockfd);
}

void WebServer::DealWithRead(int sockfd) {
  if (users_[sockfd].read_once() == http_conn::ReadResult::kFailed) {
    CloseConn(sockfd);
    return;
  }
  LOG(GENERAL, DBG, "deal with the client={}, sockfd={}", Ip2Char(&users_timer_[sockfd].address), sockfd);
  ProcessRequest(sockfd);
}

void WebServer::ProcessRequest(int sockfd) {
  http_conn& conn = users_[sockfd];
  // The result decides who has the connection next: an incomplete request stays with the loop, a
  // complete one goes to a work, and a refused one is answered from here.
  http_conn::HTTP_CODE code = conn.process_read();
  switch (code) {
    case http_conn::NO_REQUEST:
      // Nothing more will come to complete it, or it cannot fit the buffer:
      // closed without an answer.
      if (conn.PeerDone() || conn.BufferFull()) {
        LOG(GENERAL, DBG, "Incomplete request closed. sockfd={}, peer_done={}", sockfd, conn.PeerDone());
        CloseConn(sockfd);
        return;
      }
      TouchTimer(sockfd);
      // modfd arms for one event only, so without this call the rest of the request would never be
      // reported.
      modfd(m_epollfd, sockfd, EPOLLIN, m_CONNTrigmode);
      LOG(GENERAL, DBG, "http conn work process_read no request. sockfd={}", sockfd);
      return;
    case http_conn::GET_REQUEST:
    case http_conn::POST_REQUEST:
      HandOver(sockfd);
      return;
    default:
      // Refused by the parser: answered here, never handed to a work.
      conn.ArmAnswer(code);
      TouchTimer(sockfd);
      return;
  }
}

void WebServer::HandOver(int sockfd) {
  http_conn& conn = users_[sockfd];
  HttpRequest request;
  // The generation lets a late user of this reference tell the connection from a later one on the
  // same descriptor. Body and user agent are copied below, so the request does not depend on the
  // slot's buffer.
  request.conn = HttpConnRef{&conn, conn.Generation(), sockfd};
  request.body = std::string(conn.Body());
  request.content_length = conn.ContentLength();
  request.user_agent = std::string(conn.UserAgent());
  LOG(GENERAL, DBG, "content_length={}, content={}, user_agent={},sockfd={}", request.content_length, request.body,
      request.user_agent, sockfd);
  std::unique_ptr<Work> work = deps_.make_work(std::move(request));
  // No timer while a work has the slot: a tick must not close it under the
  // work. The send lists a new one.
  client_data& client = users_timer_[sockfd];
  if (std::unique_ptr<util_timer> timer = utils_.m_timer_lst.take_timer(client.timer))
    spare_timers_.push_back(std::move(timer));
  client.timer = nullptr;
  // Must come before the queueing: a worker may start, and even finish, before AddDirectWork
  // returns, and the loop must already see the slot as taken.
  conn.HandToWorker();
  deps_.queue->AddDirectWork(work.release());
}

void WebServer::DealWithWrite(int sockfd) {
  http_conn& conn = users_[sockfd];
  http_conn::SendResult result = conn.write();
  if (result == http_conn::SendResult::kFailed ||
      (result == http_conn::SendResult::kDone && !conn.KeepAlive())) {
    CloseConn(sockfd);
    return;
  }
  LOG(GENERAL, DBG, "send data to the client={}", Ip2Char(&users_timer_[sockfd].address));
  TouchTimer(sockfd);
  // Part of the answer is still unsent, so the connection must not be reset for its next request
  // yet.
  if (result == http_conn::SendResult::kPending) return;
  conn.ResetKeepingPipelined();
  // A further request may already be in the buffer, and no new read event would announce it. If
  // none is complete, ProcessRequest arms the connection for reading.
  ProcessRequest(sockfd);
}

bool WebServer::DealWithSignal(bool& timeout) {
  char signals[1024];
  ssize_t ret = recv(m_pipefd[0], signals, sizeof(signals), 0);
  if (ret <= 0) return false;
  // Several alarms in one read make one tick: the bytes 0, 14, 14 (SIGALRM is 14 on Linux) set the
  // flag once, and the 0 of TerminateSelf does nothing here. Bytes beyond the buffer are reported
  // again, as the pipe is level-triggered.
  for (ssize_t i = 0; i < ret; ++i) {
    if (signals[i] == SIGALRM) timeout = true;
  }
  return true;
}
