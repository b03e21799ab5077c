// SimFault: a scripted misbehaviour of the stand-in cluster for the requests
// of one message type or for all of them, and SimFaultBook, the set of
// scripted faults that picks the one a request meets.
//
// A fault hits `times` requests (forever when negative) and then wears off,
// so "fail N times, then succeed" is any fault with times = N.
//
// Threading: SimFault is a plain value. SimFaultBook is not synchronised; the
// cluster guards it with its own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim {

struct SimFault {
  enum class Kind : uint8_t {
    kNone,      // answer normally
    kDelay,     // answer after delay_ms
    kNoAnswer,  // read the request and never answer it; the connection stays open
    kClose,     // close the connection instead of answering
    kControl,   // answer with the control response (code, details)
  };

  Kind kind = Kind::kNone;
  int delay_ms = 0;
  int32_t code = 0;
  std::string details;
  // Requests the fault still hits; negative: every one.
  int times = -1;

  static SimFault Delay(int ms, int times = -1) { return {Kind::kDelay, ms, 0, {}, times}; }
  static SimFault NoAnswer(int times = -1) { return {Kind::kNoAnswer, 0, 0, {}, times}; }
  static SimFault Close(int times = -1) { return {Kind::kClose, 0, 0, {}, times}; }
  static SimFault Control(int32_t code, std::string details, int times = -1) {
    return {Kind::kControl, 0, code, std::move(details), times};
  }
};

// "none", "delay", "no-answer", "close", "control".
const char* SimFaultKindToStr(SimFault::Kind kind);

class SimFaultBook {
 public:
  // Replaces the fault of `type`; a fault that hits no request clears it.
  void Set(uint16_t type, SimFault fault);
  void SetGlobal(SimFault fault);
  void Clear();

  // The fault a request of `type` meets now -- the type's own first, else
  // the global one -- counted as used; kNone when neither is set.
  SimFault Take(uint16_t type);

 private:
  // Counts one use of `fault`; returns the fault as it applies to this
  // request and whether it is now used up.
  static SimFault Use(SimFault& fault, bool* spent);

  std::map<uint16_t, SimFault> by_type_;
  std::optional<SimFault> global_;
};

}  // namespace sim
