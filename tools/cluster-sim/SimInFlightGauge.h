// SimInFlightGauge: how many operations of one kind run at once, over the
// span from the first one's start to the last one's end: the time-weighted
// mean and the most at any moment. The storage servers keep one for their
// chunk fetches from the bucket, so a benchmark can tell whether the store
// was kept as busy as a plain loop of the same width keeps it.
//
// Threading: Enter and Leave from any thread (one small mutex); Figures
// from any thread, best read once the operations are done.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace sim {

class SimInFlightGauge {
 public:
  struct Figures {
    double mean = 0;
    uint32_t max = 0;
    // Seconds from the first start to the last end.
    double span = 0;
    uint64_t operations = 0;
  };

  void Enter() {
    std::lock_guard lock(mutex_);
    Advance(std::chrono::steady_clock::now());
    if (operations_ == 0) first_ = last_;
    ++operations_;
    ++now_;
    if (now_ > max_) max_ = now_;
  }

  void Leave() {
    std::lock_guard lock(mutex_);
    Advance(std::chrono::steady_clock::now());
    if (now_ > 0) --now_;
  }

  Figures Get() const {
    std::lock_guard lock(mutex_);
    Figures figures;
    figures.max = max_;
    figures.operations = operations_;
    const double span = std::chrono::duration<double>(last_ - first_).count();
    figures.mean = span > 0 ? weighted_ / span : 0;
    figures.span = span;
    return figures;
  }

  // Enter on construction, Leave on destruction.
  class Scope {
   public:
    explicit Scope(SimInFlightGauge& gauge) : gauge_(gauge) { gauge_.Enter(); }
    ~Scope() { gauge_.Leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SimInFlightGauge& gauge_;
  };

 private:
  using Clock = std::chrono::steady_clock;

  // Adds the time since the last change, weighted by the count then.
  void Advance(Clock::time_point at) {
    if (operations_ != 0) weighted_ += std::chrono::duration<double>(at - last_).count() * now_;
    last_ = at;
  }

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  Clock::time_point first_{};
  Clock::time_point last_{};
  double weighted_ = 0;
  uint32_t now_ = 0;
  uint32_t max_ = 0;
  uint64_t operations_ = 0;
};

}  // namespace sim
