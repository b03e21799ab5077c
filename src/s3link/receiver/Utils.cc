#include "s3link/receiver/Utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

std::atomic<int*> Utils::u_pipefd{nullptr};

int setnonblocking(int fd) {
  int old_option = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, old_option | O_NONBLOCK);
  return old_option;
}

void addfd(int epollfd, int fd, bool one_shot, int TRIGMode) {
  epoll_event event{};
  event.data.fd = fd;
  event.events = EPOLLIN | EPOLLRDHUP;
  if (TRIGMode == 1) event.events |= EPOLLET;
  if (one_shot) event.events |= EPOLLONESHOT;
  epoll_ctl(epollfd, EPOLL_CTL_ADD, fd, &event);
  setnonblocking(fd);
}

void modfd(int epollfd, int fd, int ev, int TRIGMode) {
  epoll_event event{};
  event.data.fd = fd;
  event.events = static_cast<uint32_t>(ev) | EPOLLONESHOT;
  // Only a connection armed to read listens for the peer's half close. A peer that
  // closed its sending side still reads the answer, and the half close stays
  // reported: a connection armed to write an answer the socket cannot take yet
  // would wake at every arming, spinning until the peer reads.
  if (ev & EPOLLIN) event.events |= EPOLLRDHUP;
  if (TRIGMode == 1) event.events |= EPOLLET;
  epoll_ctl(epollfd, EPOLL_CTL_MOD, fd, &event);
}

void removefd(int epollfd, int fd) {
  epoll_ctl(epollfd, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
}

std::string Ip2Char(const sockaddr_in6* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof(text))) return "";
  return text;
}

int64_t TickPlatform::Now() const { return now ? now() : static_cast<int64_t>(time(nullptr)); }

void TickPlatform::Alarm(unsigned seconds) const {
  if (alarm) {
    alarm(seconds);
  } else {
    ::alarm(seconds);
  }
}

void Utils::sig_handler(int sig) {
  int save_errno = errno;
  int* pipefd = u_pipefd.load();
  if (pipefd) {
    char msg = static_cast<char>(sig);
    ssize_t ignored = send(pipefd[1], &msg, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  errno = save_errno;
}

void Utils::timer_handler() {
  m_timer_lst.tick(Now());
  Alarm(static_cast<unsigned>(m_TIMESLOT));
}

void Utils::show_error(int connfd, const char* info) {
  ssize_t ignored = send(connfd, info, strlen(info), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
  close(connfd);
}
