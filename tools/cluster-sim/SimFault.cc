/*
 * Stores faults per message type plus one global fault and hands each request a copy of the one
 * that applies, counting down its uses. Faults with no uses left are not kept, so a stored count
 * is never 0.
 */
#include "cluster-sim/SimFault.h"

namespace sim {

const char* SimFaultKindToStr(SimFault::Kind kind) {
  switch (kind) {
    case SimFault::Kind::kNone:
      return "none";
    case SimFault::Kind::kDelay:
      return "delay";
    case SimFault::Kind::kNoAnswer:
      return "no-answer";
    case SimFault::Kind::kClose:
      return "close";
    case SimFault::Kind::kControl:
      return "control";
  }
  return "none";
}

void SimFaultBook::Set(uint16_t type, SimFault fault) {
  if (fault.kind == SimFault::Kind::kNone || fault.times == 0) {
    by_type_.erase(type);
    return;
  }
  by_type_[type] = std::move(fault);
}

void SimFaultBook::SetGlobal(SimFault fault) {
  if (fault.kind == SimFault::Kind::kNone || fault.times == 0) {
    global_.reset();
    return;
  }
  global_ = std::move(fault);
}

void SimFaultBook::Clear() {
  by_type_.clear();
  global_.reset();
}

// Copies before counting, so the caller sees the count including this use. From 2, the first use
// leaves 1 and the second leaves 0 and reports spent; a negative count stays unchanged.
SimFault SimFaultBook::Use(SimFault& fault, bool* spent) {
  SimFault applied = fault;
  if (fault.times > 0) --fault.times;
  *spent = fault.times == 0;
  return applied;
}

SimFault SimFaultBook::Take(uint16_t type) {
  bool spent = false;
  if (auto it = by_type_.find(type); it != by_type_.end()) {
    SimFault applied = Use(it->second, &spent);
    if (spent) by_type_.erase(it);
    return applied;
  }
  // Reached only when the type has no fault of its own, so a type-specific hit leaves the global
  // count alone.
  if (global_) {
    SimFault applied = Use(*global_, &spent);
    if (spent) global_.reset();
    return applied;
  }
  return {};
}

}  // namespace sim
