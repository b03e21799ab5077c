// SimResultScript: results a test scripts for the stand-in's tables, per
// message type and operation, in place of the answers the tables would
// compute: "answer 8 to every list" is Set(type, list op, 8), "answer 8
// three times, then as usual" is Set(type, op, 8, 3). Unlike a SimFault, the
// answer still travels, carrying the result and none of the data a success
// would carry, so the agent reads the code from the answer's result field.
//
// Threading: every member may be called from any thread; one mutex guards
// the results. A table may take from its script while it holds its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace sim {

class SimResultScript {
 public:
  // The operation of a type whose requests have none, or every operation of
  // a type that has some.
  static constexpr int32_t kAnyOp = -1;

  // The next `times` answers of (`type`, `op`) carry `result` (every one
  // while `times` is negative); replaces an earlier script of the pair.
  void Set(uint16_t type, int32_t op, int32_t result, int times = -1) {
    std::lock_guard lock(mutex_);
    if (times == 0) {
      results_.erase({type, op});
    } else {
      results_[{type, op}] = {result, times};
    }
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    results_.clear();
  }

  // The result scripted for the operation, else for every operation of the
  // type, else none; a counted script counts the answer as used.
  std::optional<int32_t> Take(uint16_t type, int32_t op = kAnyOp) {
    std::lock_guard lock(mutex_);
    auto it = results_.find({type, op});
    if (it == results_.end()) it = results_.find({type, kAnyOp});
    if (it == results_.end()) return std::nullopt;
    const int32_t result = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) results_.erase(it);
    return result;
  }

 private:
  std::mutex mutex_;
  // Guarded by mutex_: (type, op) -> {result, answers left (negative: all)}.
  std::map<std::pair<uint16_t, int32_t>, std::pair<int32_t, int>> results_;
};

}  // namespace sim
