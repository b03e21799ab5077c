/*
 * Opens sockets that live in another process's user and network namespaces and hands them to the
 * caller, whose own namespaces stay as they are. A forked child joins the namespaces, makes the
 * sockets and passes them back as SCM_RIGHTS messages over a Unix socket pair. For a single socket
 * the parent reaps the child first and then reads the one message; for many it reads while the
 * child is still sending. The caller owns the descriptors it gets; failure shows as -1, or as a
 * list shorter than asked for.
 */
#include "e2e/NamespaceSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace namespace_socket {
namespace {

// One byte with room for one descriptor beside it.
struct FdMessage {
  // A stream socket carries descriptors only beside ordinary data, hence this one byte.
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};

  // The header points into the object itself, so a copy would still refer to the original's
  // buffers.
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
  // The user namespace comes first: joining it grants the capabilities that entering its network
  // namespace takes. It also requires a single-threaded process, which the child is after fork.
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
  // The queued message holds its own reference to the socket, which therefore outlives the child.
  // _exit skips the exit handlers and stdio buffers inherited from the parent.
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
  // Waiting before reading cannot deadlock, since one small message fits the pair's buffer; exit
  // code 0 means it is already queued.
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

// Up to kBatch descriptors with one byte.
constexpr int kBatch = 64;
struct FdBatch {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)] = {};
  msghdr msg{};

  FdBatch() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
};

// In the forked child: join the namespaces, connect `count` sockets from
// `source` and send them over `channel` in batches.
[[noreturn]] void ConnectAndSendMany(pid_t pid, int channel, uint16_t port, in_addr source, int count) {
  char path[64];
  for (const char* ns : {"user", "net"}) {
    std::snprintf(path, sizeof path, "/proc/%d/ns/%s", static_cast<int>(pid), ns);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, 0) != 0) _exit(1);
    close(fd);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Sends full batches and then the rest: a count of 150 goes out as 64, 64 and 22.
  for (int sent = 0; sent < count;) {
    int fds[kBatch];
    int n = 0;
    for (; n < kBatch && sent + n < count; n++) {
      int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        _exit(2);
      }
      fds[n] = sock;
    }
    FdBatch out;
    // Trimmed to the descriptors in use, as the kernel would reject the zeroed remainder as a
    // malformed second header. On 64-bit Linux, 22 descriptors take 104 of the 272 bytes.
    out.msg.msg_controllen = CMSG_SPACE(sizeof(int) * n);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&out.msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * n);
    std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * n);
    if (sendmsg(channel, &out.msg, 0) != 1) _exit(3);
    // The message keeps the sockets alive, so the child holds no more than one batch open at a
    // time.
    for (int i = 0; i < n; i++) close(fds[i]);
    sent += n;
  }
  _exit(0);
}

}  // namespace
}  // namespace namespace_socket

// Returns the sockets received by the time the child ends, fails or runs out of time, so callers
// must compare the size with `count`. An unparsable `source` gives an empty list.
std::vector<int> ConnectManyInNamespace(pid_t pid, uint16_t port, const char* source, int count) {
  using namespace namespace_socket;
  std::vector<int> fds;
  in_addr from{};
  if (inet_pton(AF_INET, source, &from) != 1) return fds;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fds;
  pid_t child = fork();
  if (child == 0) ConnectAndSendMany(pid, pair[1], port, from, count);
  // With the parent's copy closed, the child's exit reads as end of stream.
  close(pair[1]);
  // Until the child has sent all (its end closes), at most 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child > 0 && static_cast<int>(fds.size()) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{pair[0], POLLIN, 0};
    // The time left is tested first because poll takes a negative timeout as no limit.
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    FdBatch in;
    // Reading a single byte takes exactly one batch, even when several are queued.
    if (recvmsg(pair[0], &in.msg, 0) != 1) break;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&in.msg); cmsg; cmsg = CMSG_NXTHDR(&in.msg, cmsg)) {
      if (cmsg->cmsg_type != SCM_RIGHTS) continue;
      // The length includes the header: 104 bytes less 16 leaves 88, which is 22 descriptors.
      const size_t n = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < n; i++) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
  }
  close(pair[0]);
  // A failed fork leaves -1 here, and kill would take that as every process it may signal.
  if (child > 0) {
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
  }
  return fds;
}

// The lambda runs in the child, so a socket left open when connect fails closes with the child's
// exit.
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

int ConnectInNamespaceV6(pid_t pid, uint16_t port) {
  return namespace_socket::SocketInNamespace(pid, [port] {
    int sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
    return -1;
  });
}

// Port 0 lets the kernel pick a free port.
int UdpSocketInNamespace(pid_t pid, const char* ipv4) { return UdpSocketInNamespace(pid, ipv4, 0); }

// Runs in the caller's process, yet reaches the loopback of the namespace `fd` was made in,
// because a socket stays bound to its network namespace. True means the whole datagram was
// accepted for sending, not that anyone received it.
bool SendToLoopback(int fd, uint16_t port, const std::vector<char>& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(datagram.size());
}

// The address is parsed before the fork, so a malformed one returns -1 without starting a child.
// It must be one the target namespace can bind.
int UdpSocketInNamespace(pid_t pid, const char* ipv4, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return -1;
  return namespace_socket::SocketInNamespace(pid, [addr] {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0 && bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return sock;
    return -1;
  });
}

int UdpSocketInNamespace(pid_t pid) { return UdpSocketInNamespace(pid, "127.0.0.1"); }
