// Sockets in another process's network namespace, made from a forked child
// that joins the process's user and network namespaces and hands the socket
// back. A socket keeps the namespace it was made in, so the test can then
// talk to servers that only listen inside.
//
// Threading: any thread; the child runs only system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// A TCP connection to `port` on the namespace's loopback. The connected
// descriptor (the caller owns it), or -1 when the namespaces could not be
// joined or nothing accepted the connection.
int ConnectInNamespace(pid_t pid, uint16_t port);

// The same to [::1]:`port` of the namespace.
int ConnectInNamespaceV6(pid_t pid, uint16_t port);

// `count` TCP connections to 127.0.0.1:`port` of the namespace, each from
// the loopback address `source` (127.0.0.x, dotted text). The connected
// descriptors (the caller owns them); fewer when the namespaces could not be
// joined or a connection failed.
std::vector<int> ConnectManyInNamespace(pid_t pid, uint16_t port, const char* source, int count);

// A UDP socket bound to the IPv4 address `ipv4` (dotted text) of the
// namespace, on an ephemeral port. The descriptor (the caller owns it), or
// -1 when the namespaces could not be joined or the address not bound.
int UdpSocketInNamespace(pid_t pid, const char* ipv4);

// The same bound to the namespace's 127.0.0.1.
int UdpSocketInNamespace(pid_t pid);

// The same bound to `ipv4`:`port`, for a datagram that must come from a
// given port.
int UdpSocketInNamespace(pid_t pid, const char* ipv4, uint16_t port);

// Sends `datagram` over the UDP socket `fd` to 127.0.0.1:`port` of the
// socket's namespace; true when all of it was sent.
bool SendToLoopback(int fd, uint16_t port, const std::vector<char>& datagram);
