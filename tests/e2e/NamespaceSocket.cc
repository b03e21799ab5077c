#include "e2e/NamespaceSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace namespace_socket {
namespace {

// One byte with room for one descriptor beside it.
struct FdMessage {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};

  FdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
};

// In the forked child: join the namespaces, make the socket and send it
// over `channel`. Only system calls: the parent may have other threads.
template <typename Make>
[[noreturn]] void MakeAndSend(pid_t pid, int channel, Make make) {
  char path[64];
  for (const char* ns : {"user", "net"}) {
    std::snprintf(path, sizeof path, "/proc/%d/ns/%s", static_cast<int>(pid), ns);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, 0) != 0) _exit(1);
    close(fd);
  }
  int sock = make();
  if (sock < 0) _exit(2);
  FdMessage out;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&out.msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cmsg), &sock, sizeof sock);
  _exit(sendmsg(channel, &out.msg, 0) == 1 ? 0 : 3);
}

// The socket `make` creates in the namespaces of `pid`, or -1.
template <typename Make>
int SocketInNamespace(pid_t pid, Make make) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t child = fork();
  if (child == 0) MakeAndSend(pid, pair[1], make);
  close(pair[1]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(pair[0]);
    return -1;
  }
  FdMessage in;
  int fd = -1;
  if (recvmsg(pair[0], &in.msg, 0) == 1) {
    cmsghdr* cmsg = CMSG_FIRSTHDR(&in.msg);
    if (cmsg && cmsg->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
  }
  close(pair[0]);
  return fd;
}

}  // namespace
}  // namespace namespace_socket

int ConnectInNamespace(pid_t pid, uint16_t port) {
  return namespace_socket::SocketInNamespace(pid, [port] {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
    return -1;
  });
}

int UdpSocketInNamespace(pid_t pid, const char* ipv4) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return -1;
  return namespace_socket::SocketInNamespace(pid, [addr] {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0 && bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return sock;
    return -1;
  });
}

int UdpSocketInNamespace(pid_t pid) { return UdpSocketInNamespace(pid, "127.0.0.1"); }
