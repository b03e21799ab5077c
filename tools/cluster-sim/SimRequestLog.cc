/*
 * Adding a request appends a shared pointer under the mutex and then wakes the waiters, which test
 * their conditions against the list again. Readers get copies of the pointers, so a result stays
 * usable after Clear or Take. Those two empty the list, and the counts and indexes of the waits
 * then start over.
 */
#include "cluster-sim/SimRequestLog.h"

namespace sim {

void SimRequestLog::Add(SimRequestPtr req) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(req));
  }
  changed_.notify_all();
}

void SimRequestLog::AddUnexpected(uint16_t type) {
  std::lock_guard lock(mutex_);
  unexpected_.push_back(type);
}

void SimRequestLog::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  unexpected_.clear();
}

std::vector<SimRequestPtr> SimRequestLog::All() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<SimRequestPtr> SimRequestLog::Take() {
  std::vector<SimRequestPtr> taken;
  std::lock_guard lock(mutex_);
  taken.swap(requests_);
  return taken;
}

std::vector<SimRequestPtr> SimRequestLog::OfType(uint16_t type) const {
  std::lock_guard lock(mutex_);
  std::vector<SimRequestPtr> out;
  for (const auto& req : requests_)
    if (req->msg_type == type) out.push_back(req);
  return out;
}

std::vector<uint16_t> SimRequestLog::Unexpected() const {
  std::lock_guard lock(mutex_);
  return unexpected_;
}

bool SimRequestLog::WaitForCount(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

SimRequestPtr SimRequestLog::WaitFor(uint16_t type, std::chrono::milliseconds timeout, size_t index) const {
  std::unique_lock lock(mutex_);
  SimRequestPtr found;
  // The scan starts from the front at every wake-up: for type 5, index 1 and recorded types 5, 7,
  // 5 it passes the first and finds the third.
  changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& req : requests_) {
      if (req->msg_type != type) continue;
      if (seen++ == index) {
        found = req;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace sim
