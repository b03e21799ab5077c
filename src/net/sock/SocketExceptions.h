// The socket exception family. Every class derives from SocketException and
// carries its class name and a message naming the failed call and the peer;
// callers tell the cases apart by class.
#pragma once

#include "common/toolkit/NamedException.h"

// A connection cannot be made (resolution, connect error or time-out).
LORM_NAMED_EXCEPTION(SocketConnectException, SocketException);
// The peer refused the connection outright.
LORM_NAMED_EXCEPTION(SocketConnectRejectException, SocketConnectException);
// A receive with a time-out saw no data in time.
LORM_NAMED_EXCEPTION(SocketTimeoutException, SocketException);
// The peer closed the connection, or a receive failed hard.
LORM_NAMED_EXCEPTION(SocketDisconnectException, SocketException);
// A wait for incoming data was interrupted by a signal; waiting again is fine.
LORM_NAMED_EXCEPTION(SocketInterruptedPollException, SocketException);
