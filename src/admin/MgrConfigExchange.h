// MgrConfigExchange: one ConfigMsg sent to the master management node and
// what the settings works read of its answer (ConfigRespMsg): the result and
// the value of a read of one key. No resend: a failed exchange is the
// caller's to report.
//
// Threading: no state; any number of threads at once. The caller keeps the
// node alive over the call.
#pragma once

#include <cstdint>
#include <string>

#include "common/toolkit/LormErr.h"
#include "net/messages/config/ConfigMsg.h"

class Node;

struct MgrConfigAnswer {
  // Not OK: the exchange failed; result and value mean nothing.
  LormErr exchange = LormErr_OK;
  // LormErr of the request at the management node.
  int32_t result = 0;
  // The answered value of a read of one key ("" when the answer has none).
  std::string value;
};

// Sends `msg` (its header feature flags included) and waits for the answer
// at least 120 s.
MgrConfigAnswer SendMgrConfig(Node& master, ConfigMsg& msg);
