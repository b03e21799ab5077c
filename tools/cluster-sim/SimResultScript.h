// SimResultScript: results a test scripts for the stand-in's tables, per
// message type and operation, in place of the answers the tables would
// compute. A scripted result stays until the script is cleared; the answer
// then carries the result and none of the data a success would carry.
//
// Threading: every member may be called from any thread; one mutex guards
// the results. A table may consult its script while it holds its own lock.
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

  // Replaces the result scripted for (`type`, `op`).
  void Set(uint16_t type, int32_t op, int32_t result) {
    std::lock_guard lock(mutex_);
    results_[{type, op}] = result;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    results_.clear();
  }

  // The result scripted for the operation, else for every operation of the
  // type, else none.
  std::optional<int32_t> Find(uint16_t type, int32_t op) const {
    std::lock_guard lock(mutex_);
    if (auto it = results_.find({type, op}); it != results_.end()) return it->second;
    if (auto it = results_.find({type, kAnyOp}); it != results_.end()) return it->second;
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::pair<uint16_t, int32_t>, int32_t> results_;
};

}  // namespace sim
