// ConnectInNamespace: a TCP connection to a port on the loopback of another
// process's network namespace, made from a forked child that joins the
// process's user and network namespaces and hands the connected socket back;
// UdpSocketInNamespace the same for a datagram socket.
// A socket keeps the namespace it was made in, so the test's own gRPC
// channel can then talk to a server that only listens inside.
//
// Threading: any thread; the child runs only system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The connected descriptor (the caller owns it), or -1 when the namespaces
// could not be joined or nothing accepted the connection.
int ConnectInNamespace(pid_t pid, uint16_t port);
// A UDP socket of that namespace bound to an ephemeral port of its loopback
// (the caller owns it), or -1; it sends datagrams from inside.
int UdpSocketInNamespace(pid_t pid);
