// PairedWindows: two targets measured in turns within one run, the figure a
// shared machine moves least.
//
// Runs of their own, seconds apart, see a shared machine's speed move more
// than one target does against the other (another process's burst lands on
// one run and not the other). Here the callers drive the subject (the target
// judged) and its baseline in turns, a short window each (kWindow), all
// callers on one target at a time, so that each pair's two windows meet the
// same machine; which goes first alternates from pair to pair (subject,
// baseline, baseline, subject, ...), so that neither always takes the
// windows after the other's. Every caller waits for the others at the start
// of each window, so that no call of one target runs in the other's window
// and a window's rate is its calls over the time from its start to its last
// call's end. The figures are, per pair, the subject's calls per second
// against the baseline's and its p99 latency against the baseline's; a
// benchmark prints their median over the pairs with the spread beside it
// (SpreadOf).
//
// Threading: one object serves one paired run of `callers` threads, each of
// which calls Drive once with its own index; the figures are read after
// every caller's Drive has returned.
#pragma once

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/LatencyFigures.h"

namespace benchsupport {

enum class PairedSide { kSubject, kBaseline };

class PairedWindows {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPairs = 16;
  static constexpr int kWindows = 2 * kPairs;
  static constexpr std::chrono::milliseconds kWindow{250};

  // The target window `window` serves.
  static PairedSide SideOf(int window) {
    const bool subject_first = (window / 2) % 2 == 0;
    return (window % 2 == 0) == subject_first ? PairedSide::kSubject : PairedSide::kBaseline;
  }

  explicit PairedWindows(int callers)
      : callers_(callers),
        calls_(static_cast<size_t>(kWindows * callers), 0),
        ends_(static_cast<size_t>(kWindows * callers)),
        latencies_(static_cast<size_t>(kWindows * callers)),
        starts_(kWindows),
        turn_(callers, Opener{this}) {}

  // Caller `caller`'s part of the run: in every window, `call(side)` again
  // and again until the window's time is over. `call` answers false when a
  // call failed: the caller then leaves the run (the others go on without
  // it, and the run has no figures) and Drive answers false.
  template <typename Call>
  bool Drive(int caller, Call&& call) {
    for (int w = 0; w < kWindows; w++) {
      turn_.arrive_and_wait();
      const Clock::time_point start = starts_[static_cast<size_t>(w)];
      const PairedSide side = SideOf(w);
      const size_t at = Slot(w, caller);
      std::vector<int64_t>& latencies = latencies_[at];
      Clock::time_point now = Clock::now();
      while (now - start < kWindow) {
        const Clock::time_point before = now;
        if (!call(side)) {
          failed_ = true;
          turn_.arrive_and_drop();
          return false;
        }
        now = Clock::now();
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - before).count());
      }
      calls_[at] = latencies.size();
      ends_[at] = now;
    }
    return true;
  }

  // Each pair's subject over baseline rate, in millionths; none when a
  // caller failed.
  std::vector<int64_t> RateRatiosPpm() const {
    return PairRatiosPpm([this](int w) {
      Clock::time_point end = starts_[static_cast<size_t>(w)];
      uint64_t calls = 0;
      for (int c = 0; c < callers_; c++) {
        calls += calls_[Slot(w, c)];
        end = std::max(end, ends_[Slot(w, c)]);
      }
      const double seconds = std::chrono::duration<double>(end - starts_[static_cast<size_t>(w)]).count();
      return Ratio(static_cast<double>(calls), seconds);
    });
  }

  // Each pair's subject over baseline p99 latency, in millionths; none when
  // a caller failed.
  std::vector<int64_t> P99RatiosPpm() const {
    return PairRatiosPpm([this](int w) {
      std::vector<int64_t> all;
      for (int c = 0; c < callers_; c++) {
        const std::vector<int64_t>& some = latencies_[Slot(w, c)];
        all.insert(all.end(), some.begin(), some.end());
      }
      return Percentile(std::move(all), 0.99);
    });
  }

 private:
  // Run by the barrier once all callers arrived, before any goes on.
  struct Opener {
    PairedWindows* windows;
    void operator()() noexcept {
      if (windows->opened_ < kWindows) windows->starts_[static_cast<size_t>(windows->opened_)] = Clock::now();
      windows->opened_++;
    }
  };

  size_t Slot(int window, int caller) const { return static_cast<size_t>(window * callers_ + caller); }

  // Per pair, the subject's window's figure over the baseline's.
  template <typename Figure>
  std::vector<int64_t> PairRatiosPpm(Figure figure) const {
    std::vector<int64_t> out;
    if (failed_) return out;
    for (int p = 0; p < kPairs; p++) {
      const int subject = SideOf(2 * p) == PairedSide::kSubject ? 2 * p : 2 * p + 1;
      const int baseline = 4 * p + 1 - subject;
      out.push_back(static_cast<int64_t>(Ratio(figure(subject), figure(baseline)) * 1e6));
    }
    return out;
  }

  const int callers_;
  // Each caller writes its own slots; read after the run's end.
  std::vector<uint64_t> calls_;
  std::vector<Clock::time_point> ends_;
  std::vector<std::vector<int64_t>> latencies_;
  // Written by the barrier's completion only.
  std::vector<Clock::time_point> starts_;
  int opened_ = 0;
  std::atomic<bool> failed_{false};
  std::barrier<Opener> turn_;
};

// The median of paired ratios (in millionths, as PairedWindows gives them)
// and their spread: q1-q3 the middle half of the pairs, min-max all of them.
struct PairedSpread {
  size_t pairs = 0;
  double median = 0;
  // The bounds of the middle half of the pairs, then of all of them.
  double q1 = 0, q3 = 0;
  double min = 0, max = 0;
};

inline PairedSpread SpreadOf(const std::vector<int64_t>& ratios_ppm) {
  PairedSpread out;
  out.pairs = ratios_ppm.size();
  if (ratios_ppm.empty()) return out;
  auto at = [&ratios_ppm](double fraction) { return Percentile(ratios_ppm, fraction) / 1e6; };
  out.median = at(0.5);
  out.q1 = at(0.25);
  out.q3 = at(0.75);
  out.min = at(0.0);
  out.max = at(1.0);
  return out;
}

}  // namespace benchsupport
