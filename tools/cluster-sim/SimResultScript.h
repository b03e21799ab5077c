// SimResultScript: result codes that a stand-in table puts into its answers
// instead of the ones it would give, per message type: "answer 8 three
// times, then as usual" is Set(type, 8, 3). Unlike a SimFault, the answer
// still travels, so the agent reads the code from the answer's result field.
//
// Threading: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace sim {

class SimResultScript {
 public:
  // The next `times` answers of `type` (every one when negative) carry
  // `result`; replaces an earlier script of the type.
  void Set(uint16_t type, int32_t result, int times = -1) {
    std::lock_guard lock(mutex_);
    if (times == 0) {
      scripts_.erase(type);
    } else {
      scripts_[type] = {result, times};
    }
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
  }
  // The scripted result of the answer to a request of `type`, counted as
  // used; none when none is scripted.
  std::optional<int32_t> Take(uint16_t type) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(type);
    if (it == scripts_.end()) return std::nullopt;
    int32_t result = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) scripts_.erase(it);
    return result;
  }

 private:
  std::mutex mutex_;
  // Guarded by mutex_: type -> {result, answers left (negative: all)}.
  std::map<uint16_t, std::pair<int32_t, int>> scripts_;
};

}  // namespace sim
