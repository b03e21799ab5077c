/*
 * Runs a loopback HTTP responder on one thread, driven by epoll. The constructor sets up the
 * sockets and starts the thread; from then on Loop accepts connections and passes readable ones to
 * Serve, which gathers bytes in the connection's entry of pending_ and answers each complete
 * request. Only the loop thread touches pending_ until the destructor has joined it.
 */
#include "MinimalEpollServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The body is 20 bytes, as Content-Length says; the bench client checks the answer's total size,
// so its own copies must change along with these.
const std::string kOkClose = "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:close\r\n\r\nserver processed ok.";
const std::string kOkKeepAlive =
    "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:keep-alive\r\n\r\nserver processed ok.";

void Add(int epoll_fd, int fd) {
  epoll_event event{};
  // Level-triggered: a descriptor with unread bytes or waiting connections is reported again, so
  // one recv or accept per event is enough.
  event.events = EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
}

// The value of a header (case-insensitive name with its colon) in the
// header block, or "".
std::string Header(const std::string& head, const char* name) {
  size_t len = strlen(name);
  // Starts at the first line break, which skips the request line.
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size(); at = head.find("\r\n", at + 2)) {
    if (strncasecmp(head.c_str() + at + 2, name, len) != 0) continue;
    size_t start = head.find_first_not_of(" \t", at + 2 + len);
    size_t end = head.find("\r\n", at + 2);
    return head.substr(start, end - start);
  }
  return "";
}

}  // namespace

MinimalEpollServer::MinimalEpollServer(int backlog) {
  listen_fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listen_fd_, backlog) != 0)
    std::abort();
  // The bind left the port at 0, so the kernel's choice is read back here.
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin6_port);
  epoll_fd_ = epoll_create1(0);
  stop_fd_ = eventfd(0, 0);
  Add(epoll_fd_, listen_fd_);
  Add(epoll_fd_, stop_fd_);
  // Started last, since Loop uses the descriptors at once.
  thread_ = std::thread([this] { Loop(); });
}

MinimalEpollServer::~MinimalEpollServer() {
  stop_ = true;
  // Wakes epoll_wait at once rather than after its timeout of up to a second.
  uint64_t one = 1;
  (void)write(stop_fd_, &one, sizeof(one));
  thread_.join();
  for (auto& [fd, pending] : pending_) close(fd);
  close(stop_fd_);
  close(epoll_fd_);
  close(listen_fd_);
}

void MinimalEpollServer::Loop() {
  // Named, so that the bench tells its context switches from the clients'.
  prctl(PR_SET_NAME, kThreadName, 0, 0, 0);
  epoll_event events[256];
  while (!stop_) {
    int count = epoll_wait(epoll_fd_, events, 256, 1000);
    for (int i = 0; i < count; i++) {
      int fd = events[i].data.fd;
      if (fd == stop_fd_) return;
      if (fd == listen_fd_) {
        int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK);
        if (conn < 0) continue;
        Add(epoll_fd_, conn);
        pending_[conn];
        continue;
      }
      if (!Serve(fd, pending_[fd])) {
        // Erased before the close, so that a new connection given the same number starts with an
        // empty buffer.
        pending_.erase(fd);
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
      }
    }
  }
}

bool MinimalEpollServer::Serve(int fd, std::string& pending) {
  char buf[8192];
  ssize_t n = recv(fd, buf, sizeof(buf), 0);
  if (n <= 0) return false;
  pending.append(buf, static_cast<size_t>(n));
  while (true) {
    size_t head_end = pending.find("\r\n\r\n");
    if (head_end == std::string::npos) return true;
    // Keeps the last header's line break, which Header needs to find where that value ends.
    std::string head = pending.substr(0, head_end + 2);
    // Without the header, atol of "" gives 0, a request with no body.
    size_t body = static_cast<size_t>(std::atol(Header(head, "Content-Length:").c_str()));
    // With head_end 100 and a body of 20, the request is whole at 124 bytes.
    if (pending.size() < head_end + 4 + body) return true;
    bool keep = strcasecmp(Header(head, "Connection:").c_str(), "keep-alive") == 0;
    const std::string& answer = keep ? kOkKeepAlive : kOkClose;
    if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return false;
    if (!keep) return false;
    // Bytes past this request stay, and the loop tries them as the next one.
    pending.erase(0, head_end + 4 + body);
  }
}
