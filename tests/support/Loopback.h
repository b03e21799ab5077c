// Loopback: a listening TCP socket on an ephemeral 127.0.0.1 port, for the
// local servers of tests.
#pragma once

// The listening descriptor (close-on-exec) and its port in `port`; -1 when
// it cannot be made.
int ListenOnLoopback(int backlog, int* port);
