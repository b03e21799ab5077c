// BlockIOExchange: one BlockIOOpMsg sent to the master management node and
// its answer (BlockIOOpRespMsg). No resend: a failed exchange is the
// caller's to report.
//
// Threading: no state; any number of threads at once. The caller keeps the
// node alive over the call.
#pragma once

#include <cstdint>
#include <vector>

#include "common/toolkit/LormErr.h"

class Node;

struct BlockIOAnswer {
  // Not OK: the exchange failed; the rest means nothing.
  LormErr exchange = LormErr_OK;
  // LormErr of the operation at the management node.
  int32_t result = 0;
  std::vector<uint32_t> import_ids;
  std::vector<uint32_t> export_ids;
};

// Sends {op, block_type, link_id} and waits for the answer at least 120 s.
BlockIOAnswer SendBlockIOOp(Node& master, uint32_t op, uint32_t block_type, uint32_t link_id);
