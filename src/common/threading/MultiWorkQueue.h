// MultiWorkQueue: the work queue shared by a pool of worker threads.
// Producers add direct or indirect works; workers of type 1 take both in turn
// (FetchWork), workers of type 0 only direct ones (FetchDirectWork). A
// worker's personal queue is served before both lists. The queue counts
// pending works and busy workers per CIDR id and sums the workers' per-CIDR
// counters.
//
// Ownership: the queue owns the works in its lists; a fetch hands the work to
// the caller. Works in personal queues belong to their workers.
//
// Threading: every operation may be called from any thread; all meet at one
// mutex. Fetches block (untimed) until a work is there or WakeAll() is called
// after a work was put into a personal queue.
//
// Wake-up: waking a sleeping worker costs a scheduler round trip, far more
// than a small work itself. So one worker at a time, of either type,
// finding nothing to fetch, spins for up to the queue's spin time before it
// sleeps; a work added meanwhile that the spinner can take is left to it,
// which needs no wake-up (a second work wakes a sleeper as before). A
// direct-only spinner cannot take an indirect work: such a work wakes a
// worker of type 1 as if nobody spun, and does not end the spin. The
// spinner gives way (yields the CPU) every few microseconds, so that
// it does not keep a loaded machine's threads from running, nor a thread
// woken onto its CPU (the next step of a request: the client an answer
// woke, the loop its request woke) waiting long. On a loaded machine the
// spinner may then wait a whole time slice for the CPU again, as it may when
// it is preempted: a work is left to it only while it looks at the queue (not
// giving way, and its last look is recent), and wakes a sleeper otherwise, so
// that no work waits for a spinner off the CPU. The one exception is a work
// added on the very CPU the spinner gives way for: the spinner runs there as
// soon as the adder sleeps, and waking a sleeper on another CPU would only
// cost that CPU's wake-up; it holds while the spinner's give-ways come back
// quickly, not after one that handed the CPU away for a time slice.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/threading/HighResolutionStats.h"
#include "common/threading/Mutex.h"
#include "common/threading/WorkContainer.h"

class MultiWorkQueue {
 public:
  // `tag` is copied into the workers' WorkInfo records; `slow_fetch_ms`
  // chooses the level of the direct fetch's log line; `spin` is how long a
  // worker that found nothing looks for a new work before it sleeps (0: it
  // sleeps at once); `give_way` is what the spinner calls between its looks
  // (the scheduler's yield; a test holds a spinner off the CPU with it);
  // `current_cpu` answers the CPU the calling thread runs on (a test tells
  // its threads' CPUs with it).
  MultiWorkQueue(unsigned short tag, unsigned short slow_fetch_ms, std::chrono::microseconds spin = kFetchSpin,
                 std::function<void()> give_way = YieldCpu, std::function<int()> current_cpu = CurrentCpu);
  // Deletes the works still in the direct list, then in the indirect list.
  virtual ~MultiWorkQueue();
  MultiWorkQueue(const MultiWorkQueue&) = delete;
  MultiWorkQueue& operator=(const MultiWorkQueue&) = delete;

  // Take ownership of `work`; a null work is ignored. `hint` goes to the
  // list unchanged.
  virtual void AddDirectWork(Work* work, unsigned hint = ~0u);
  virtual void AddIndirectWork(Work* work, unsigned hint = ~0u);

  // For workers of type 1. `stats` is the caller's statistics of the work it
  // processed last, `prev_cidr` that work's CIDR id. Blocks until a work is
  // there; throws Exception "Wont reach here: FetchWork got nothing" when the
  // counts and the lists disagree.
  std::unique_ptr<Work> FetchWork(HighResolutionCidrStatsMap& stats, int prev_cidr, PersonalWorkQueue* personal);
  // For workers of type 0; never returns an indirect work.
  std::unique_ptr<Work> FetchDirectWork(HighResolutionCidrStatsMap& stats, int prev_cidr,
                                        PersonalWorkQueue* personal);

  // Puts `work` into a worker's personal queue under the queue mutex and
  // wakes every waiting worker.
  void AddPersonalWork(PersonalWorkQueue* personal, std::unique_ptr<Work> work);
  // Wakes every waiter of both condition variables.
  void WakeAll();

  // A worker calls it once when its loop starts: it counts as busy with CIDR
  // id -1 until its first fetch.
  void IncNumWorkers();

  // Admission of a work keyed by two non-negative ids: true when no work of
  // the key is pending and at most one worker is busy with it.
  bool CanAddWork(int id1, int id2);

  // The indirect list's description, the direct list's, and one line per
  // CIDR id of the statistics.
  void ConvertStatsToStr(std::string& indirect, std::string& direct, std::string& cidrs);

  // Replaces the indirect list (deleting the works in the old one). Only
  // before the queue is shared with workers or producers, so without the
  // lock and unchecked.
  void ReplaceIndirectWorkList(std::unique_ptr<AbstractWorkContainer> list) NO_THREAD_SAFETY_ANALYSIS;

  // Snapshots of the counts.
  std::map<int, uint64_t> PendingCounts();
  uint64_t TotalPending();
  HighResolutionCidrStatsMap CidrStats();
  uint16_t Tag() const { return tag_; }

  // The default spin: about a loopback round trip, the time between two
  // calls (or two requests) of one caller.
  static constexpr std::chrono::microseconds kFetchSpin{250};
  // The default give-way of a spinner: std::this_thread::yield.
  static void YieldCpu();
  // The default CPU of the calling thread: sched_getcpu, -1 when unknown.
  static int CurrentCpu();

 private:
  void AddLocked(int list_index, std::unique_ptr<Work> work, unsigned hint) REQUIRES(mutex_);
  void EnterFetchLocked(const HighResolutionCidrStatsMap& stats, int prev_cidr, const char* function) REQUIRES(mutex_);
  void TakeCountsLocked(Work& work) REQUIRES(mutex_);
  std::unique_ptr<Work> TakePersonalLocked(PersonalWorkQueue* personal, bool direct_only) REQUIRES(mutex_);
  int ChooseListLocked() REQUIRES(mutex_);
  // Under mutex_ (held by `lock`): when no worker spins, spins unlocked
  // until the queue changes in a way the caller (direct-only or not) may
  // care for, or the spin time is over, then locks again. Its body is not
  // checked: the analysis cannot follow the relock by tries.
  void SpinBeforeWaitLocked(UniqueLock<Mutex>& lock, bool direct_only) REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  // After a work was added to list `list_index`: true when it is left to
  // the spinning worker, which can take it and then needs no wake-up.
  bool LeaveToSpinnerLocked(int list_index) REQUIRES(mutex_);

  // Constant after construction.
  const uint16_t tag_;
  const uint16_t slow_fetch_ms_;
  const std::chrono::microseconds spin_;
  const std::function<void()> give_way_;
  const std::function<int()> current_cpu_;

  Mutex mutex_;
  std::condition_variable direct_cond_;
  std::condition_variable any_cond_;

  // Index 0 is the direct list, 1 the indirect list.
  std::unique_ptr<AbstractWorkContainer> lists_[2] GUARDED_BY(mutex_);
  std::map<int, uint64_t> pending_ GUARDED_BY(mutex_);
  uint64_t total_pending_ GUARDED_BY(mutex_) = 0;
  unsigned last_list_ GUARDED_BY(mutex_) = 0;
  HighResolutionCidrStatsMap stats_ GUARDED_BY(mutex_);
  // Whether a worker spins, whether it takes direct works only, and
  // whether a work was already left to it.
  bool spinning_ GUARDED_BY(mutex_) = false;
  bool spinner_direct_only_ GUARDED_BY(mutex_) = false;
  bool spinner_claimed_ GUARDED_BY(mutex_) = false;
  // Changed under mutex_ by every add the spinner can take and every
  // wake-up; the spinner reads it without the lock.
  std::atomic<uint64_t> changes_{0};
  // The time of the spinner's latest look at the queue (steady clock,
  // nanoseconds), 0 while it gives way or nobody spins: written by the
  // spinner without the lock, read by adds under it. A look some tens of
  // microseconds old means a spinner preempted. With changes_ it forms a pair
  // of sequentially consistent flags: an add either sees the spinner giving
  // way (and wakes a sleeper) or the spinner sees the add's change before
  // it gives way (and takes the work).
  std::atomic<int64_t> spinner_look_ns_{0};
  // The CPU the spinner gives way for, -1 while it does not or while that
  // CPU is not to be trusted (see the top): written by the spinner before
  // its give-way mark, read by adds that find the mark.
  std::atomic<int> spinner_give_way_cpu_{-1};

  // Touched by the spinner only (one at a time: the role passes under
  // mutex_). How long its latest give-way took; none came back yet at the
  // start.
  int64_t last_give_way_ns_ = INT64_MAX;
};

// The combined admission key of two ids: id1 followed by the decimal digits
// of id2; -1 (logged) for a negative id or a key above the int range.
int CombineIds(int id1, int id2);
// The level of the direct fetch's log line for a work that waited
// `waited_us`: INFO above the threshold, CTX otherwise.
int FetchLogLevel(uint32_t waited_us, unsigned threshold_ms);
