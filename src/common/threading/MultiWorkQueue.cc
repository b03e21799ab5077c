#include "common/threading/MultiWorkQueue.h"

#include <sched.h>

#include <cmath>
#include <thread>

#include "common/threading/Thread.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Exception.h"
#include "common/toolkit/Log.h"

namespace {

constexpr int kDirect = 0;
constexpr int kIndirect = 1;
constexpr const char* kNothingFetched = "Wont reach here: FetchWork got nothing";
// How often a spinner tries the lock, pausing in between, before it waits
// for it: the add that ended the spin holds it for a few list operations.
constexpr int kRelockTries = 256;

// A spinner looks at the queue this long, pausing between its looks, before
// it gives way once. A thread woken onto the spinner's CPU waits until then
// (the scheduler may let the running thread use its time slice first), and
// the threads of one request often wake each other onto one CPU (a reader
// woken by a send is placed on the sender's CPU), so this adds to each of
// their hand-overs there. Long enough that the give-way, during which works
// added on other CPUs are not left to the spinner, is a small part of a spin.
constexpr int64_t kLookStretchNs = 10000;
// A give-way that took longer than this handed the CPU to a thread that
// kept it for a time slice or more (another process's, on a busy machine):
// after it, a work added on the spinner's CPU is not left to the spinner.
constexpr int64_t kTrustedGiveWayNs = 500000;
// A spinner whose latest look is older than this was preempted: a look (a
// pause and a clock read) takes well under a microsecond.
constexpr int64_t kSpinnerStaleNs = 20000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A short pause of a spinning thread, which keeps its CPU (yielding could
// hand it to another process for a whole time slice).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The application's setting; a queue used without an application has no
// configuration that asks for the rule.
bool DelaySkipEnabled() {
  ThreadingApp* app = Thread::CurrentApp();
  return app && app->ResyncOplogDelayIgnoreReadonlyIo();
}

}  // namespace

// Its lines carry the name operators search the log for, "CombineIDs".
int CombineIds(int id1, int id2) {
  if (id1 < 0 || id2 < 0) {
    LOG_AT(LogSite::Named("CombineIDs"), GENERAL, ERR, "id1={} and id2={} must be non-negative integers.", id1, id2);
    return -1;
  }
  int digits = id2 == 0 ? 1 : static_cast<int>(std::log10(static_cast<double>(id2)) + 1);
  auto key = static_cast<int64_t>(static_cast<double>(id1) * std::pow(10.0, digits) + id2);
  if (key > 2147483647) {
    LOG_AT(LogSite::Named("CombineIDs"), GENERAL, ERR, "id1={} and id2={} Combined ID exceeds max int.", id1, id2);
    return -1;
  }
  return static_cast<int>(key);
}

int FetchLogLevel(uint32_t waited_us, unsigned threshold_ms) {
  return static_cast<uint64_t>(threshold_ms) * 1000 < waited_us ? Log_INFO : Log_CTX;
}

void MultiWorkQueue::YieldCpu() { std::this_thread::yield(); }

int MultiWorkQueue::CurrentCpu() { return sched_getcpu(); }

MultiWorkQueue::MultiWorkQueue(unsigned short tag, unsigned short slow_fetch_ms, std::chrono::microseconds spin,
                               std::function<void()> give_way, std::function<int()> current_cpu)
    : tag_(tag),
      slow_fetch_ms_(slow_fetch_ms),
      spin_(spin),
      give_way_(give_way ? std::move(give_way) : YieldCpu),
      current_cpu_(current_cpu ? std::move(current_cpu) : CurrentCpu) {
  lists_[kDirect] = std::make_unique<ListWorkContainer>();
  lists_[kIndirect] = std::make_unique<ListWorkContainer>();
}

MultiWorkQueue::~MultiWorkQueue() {
  lists_[kDirect].reset();
  lists_[kIndirect].reset();
}

void MultiWorkQueue::AddLocked(int list_index, std::unique_ptr<Work> work, unsigned hint) {
  int cidr = work->GetCidrId();
  lists_[list_index]->AddWork(std::move(work), hint);
  pending_[cidr]++;
  total_pending_++;
  // A direct-only spinner would only look, find nothing for it, and sleep.
  // Sequentially consistent, as spinner_look_ns_ needs (see there).
  if (list_index == kDirect || !spinner_direct_only_) changes_.fetch_add(1);
}

bool MultiWorkQueue::LeaveToSpinnerLocked(int list_index) {
  if (!spinning_ || spinner_claimed_) return false;
  // Left to a spinner that cannot take it, it would wait for the next
  // wake-up of a worker of type 1.
  if (list_index == kIndirect && spinner_direct_only_) return false;
  // A spinner that gives way, or was preempted, may wait a time slice for
  // the CPU, while a sleeper woken now would run at once on another; but a
  // spinner that gives way for the adder's own CPU runs there next, as soon
  // as the adder sleeps, sooner than a sleeper woken on another CPU.
  const int64_t look = spinner_look_ns_.load();
  if (look == 0) {
    const int cpu = spinner_give_way_cpu_.load();
    if (cpu < 0 || cpu != current_cpu_()) return false;
  } else if (NowNs() - look > kSpinnerStaleNs) {
    return false;
  }
  spinner_claimed_ = true;
  return true;
}

void MultiWorkQueue::SpinBeforeWaitLocked(UniqueLock<Mutex>& lock, bool direct_only) {
  if (spinning_ || spin_.count() <= 0) return;
  spinning_ = true;
  spinner_direct_only_ = direct_only;
  spinner_claimed_ = false;
  const int64_t start = NowNs();
  spinner_look_ns_.store(start);
  const uint64_t seen = changes_.load();
  lock.Unlock();
  const int64_t until = start + std::chrono::duration_cast<std::chrono::nanoseconds>(spin_).count();
  int64_t give_way_at = start + kLookStretchNs;
  for (int64_t now = start; changes_.load() == seen && now < until;) {
    CpuRelax();
    now = NowNs();
    if (now >= give_way_at) {
      // The CPU first, read by an add that finds the spinner giving way. Not
      // after a give-way that handed the CPU away for a time slice: that
      // thread may be there still, and run before the spinner again.
      spinner_give_way_cpu_.store(last_give_way_ns_ <= kTrustedGiveWayNs ? current_cpu_() : -1);
      // Marked before the last look: an add that still found the spinner
      // looking made its change before this look, which sees it.
      spinner_look_ns_.store(0);
      if (changes_.load() != seen) break;
      give_way_();
      spinner_give_way_cpu_.store(-1);
      const int64_t back = NowNs();
      last_give_way_ns_ = back - now;
      now = back;
      give_way_at = now + kLookStretchNs;
    }
    spinner_look_ns_.store(now);
  }
  // Looking on while it takes the lock: a work added now is found there.
  spinner_look_ns_.store(NowNs());
  spinner_give_way_cpu_.store(-1);
  // Whatever ended the spin, the caller tests its condition under the lock
  // again: a work left to the spinner is found there (or was taken by a
  // worker that came meanwhile). The change is made under the lock, which
  // its maker may still hold: a plain lock would then put the spinner to
  // sleep until the unlock wakes it, the round trip the spin is to save.
  for (int tries = 0; tries < kRelockTries && !lock.TryLock(); tries++) CpuRelax();
  if (!lock.OwnsLock()) lock.Lock();
  spinning_ = false;
  spinner_look_ns_.store(0);
  spinner_direct_only_ = false;
  spinner_claimed_ = false;
}

void MultiWorkQueue::AddDirectWork(Work* work, unsigned hint) {
  if (!work) return;
  bool left_to_spinner = false;
  {
    ScopedLock lock(mutex_);
    AddLocked(kDirect, std::unique_ptr<Work>(work), hint);
    left_to_spinner = LeaveToSpinnerLocked(kDirect);
  }
  if (left_to_spinner) return;
  any_cond_.notify_one();
  direct_cond_.notify_one();
}

void MultiWorkQueue::AddIndirectWork(Work* work, unsigned hint) {
  if (!work) return;
  bool left_to_spinner = false;
  {
    ScopedLock lock(mutex_);
    AddLocked(kIndirect, std::unique_ptr<Work>(work), hint);
    left_to_spinner = LeaveToSpinnerLocked(kIndirect);
  }
  if (!left_to_spinner) any_cond_.notify_one();
}

void MultiWorkQueue::AddPersonalWork(PersonalWorkQueue* personal, std::unique_ptr<Work> work) {
  {
    ScopedLock lock(mutex_);
    personal->Push(std::move(work));
  }
  WakeAll();
}

void MultiWorkQueue::WakeAll() {
  // Taking the mutex orders the wake-up after a waiter's test of its
  // condition, so that no waiter misses it; the change ends a spin.
  {
    ScopedLock lock(mutex_);
    changes_.fetch_add(1, std::memory_order_release);
  }
  direct_cond_.notify_all();
  any_cond_.notify_all();
}

void MultiWorkQueue::IncNumWorkers() {
  ScopedLock lock(mutex_);
  stats_[-1].busy_workers++;
}

void MultiWorkQueue::EnterFetchLocked(const HighResolutionCidrStatsMap& stats, int prev_cidr, const char* function) {
  for (const auto& [cidr, record] : stats) stats_[cidr].AddCounters(record);
  HighResolutionStats& prev = stats_[prev_cidr];
  if (prev.busy_workers != 0) {
    if (logdetail::Admits(LogTopic_WORKQUEUES, Log_CTX))
      Logger::logger_->Log(LogTopic_WORKQUEUES, Log_CTX, function, __LINE__,
                           fmt::format("Decrease busy workers pre_cidr_id={} busy_workers={}", prev_cidr,
                                       prev.busy_workers)
                               .c_str());
    prev.busy_workers--;
  }
}

void MultiWorkQueue::TakeCountsLocked(Work& work) {
  int cidr = work.GetCidrId();
  stats_[cidr].busy_workers++;
  auto it = pending_.find(cidr);
  if (it != pending_.end() && it->second > 0) it->second--;
  if (total_pending_ > 0) total_pending_--;
}

int MultiWorkQueue::ChooseListLocked() {
  int first = static_cast<int>((last_list_ + 1) % 2);
  if (!lists_[first]->IsEmpty()) return first;
  int other = 1 - first;
  if (!lists_[other]->IsEmpty()) return other;
  return -1;
}

std::unique_ptr<Work> MultiWorkQueue::TakePersonalLocked(PersonalWorkQueue* personal, bool direct_only) {
  std::unique_ptr<Work> work = personal->Pop();
  if (work->IsDelayFromResyncOplog() && DelaySkipEnabled()) {
    int index = direct_only ? (lists_[kDirect]->IsEmpty() ? -1 : kDirect) : ChooseListLocked();
    Work* next = index >= 0 ? lists_[index]->PeekWork() : nullptr;
    if (next && next->CanSkipResyncOplogDelay()) {
      std::unique_ptr<Work> taken = lists_[index]->GetAndPopNextWork();
      if (taken) {
        if (!direct_only) last_list_ = static_cast<unsigned>(index);
        int cidr = taken->GetCidrId();
        auto it = pending_.find(cidr);
        if (it != pending_.end() && it->second > 0) it->second--;
        if (total_pending_ > 0) total_pending_--;
        work = std::move(taken);
      }
    }
  }
  stats_[work->GetCidrId()].busy_workers++;
  return work;
}

std::unique_ptr<Work> MultiWorkQueue::FetchWork(HighResolutionCidrStatsMap& stats, int prev_cidr,
                                                PersonalWorkQueue* personal) {
  UniqueLock lock(mutex_);
  EnterFetchLocked(stats, prev_cidr, "FetchWork");
  auto ready = [&]() REQUIRES(mutex_) { return total_pending_ != 0 || (personal && !personal->IsEmpty()); };
  if (!ready()) SpinBeforeWaitLocked(lock, false);
  any_cond_.wait(lock.Native(), ready);
  if (personal && !personal->IsEmpty()) return TakePersonalLocked(personal, false);

  int index = ChooseListLocked();
  if (index < 0) throw Exception(kNothingFetched);
  last_list_ = static_cast<unsigned>(index);
  std::unique_ptr<Work> work = lists_[index]->GetAndPopNextWork();
  if (!work) throw Exception(kNothingFetched);
  TakeCountsLocked(*work);
  return work;
}

std::unique_ptr<Work> MultiWorkQueue::FetchDirectWork(HighResolutionCidrStatsMap& stats, int prev_cidr,
                                                      PersonalWorkQueue* personal) {
  UniqueLock lock(mutex_);
  EnterFetchLocked(stats, prev_cidr, "FetchDirectWork");
  auto ready = [&]() REQUIRES(mutex_) { return !lists_[kDirect]->IsEmpty() || (personal && !personal->IsEmpty()); };
  if (!ready()) SpinBeforeWaitLocked(lock, true);
  direct_cond_.wait(lock.Native(), ready);
  if (personal && !personal->IsEmpty()) return TakePersonalLocked(personal, true);

  std::unique_ptr<Work> work = lists_[kDirect]->GetAndPopNextWork();
  TakeCountsLocked(*work);
  // Copied under the lock: after the unlock other threads change the count.
  uint64_t pending = total_pending_;
  lock.Unlock();

  // Either level of the line needs INFO admitted: no timing is taken for a
  // line that is not written.
  if (work->timing_log && logdetail::Admits(LogTopic_WORKQUEUES, Log_INFO)) {
    auto waited = static_cast<uint32_t>(work->creation_time.ElapsedMicro());
    int level = FetchLogLevel(waited, slow_fetch_ms_);
    if (logdetail::Admits(LogTopic_WORKQUEUES, level))
      Logger::logger_->Log(LogTopic_WORKQUEUES, level, "FetchDirectWork", __LINE__,
                           fmt::format("Get dwork={} queued={} pending_works={}", static_cast<const void*>(work.get()),
                                       Time::Print(waited), pending)
                               .c_str());
  }
  return work;
}

bool MultiWorkQueue::CanAddWork(int id1, int id2) {
  int key = CombineIds(id1, id2);
  ScopedLock lock(mutex_);
  auto pending = pending_.find(key);
  if (pending != pending_.end() && pending->second != 0) {
    LOG(S3, CTX, "cidr={} nr_pending={}", key, pending->second);
    return false;
  }
  auto stats = stats_.find(key);
  uint32_t busy = stats == stats_.end() ? 0 : stats->second.busy_workers;
  if (busy > 1) {
    LOG(S3, CTX, "cidr={} nr_busy={}", key, busy);
    return false;
  }
  LOG(S3, CTX, "cidr={} nr_pending={} nr_busy={}", key, 0, busy);
  return true;
}

void MultiWorkQueue::ConvertStatsToStr(std::string& indirect, std::string& direct, std::string& cidrs) {
  ThreadingApp* app = Thread::CurrentApp();
  ScopedLock lock(mutex_);
  indirect = lists_[kIndirect]->StatsToStr();
  direct = lists_[kDirect]->StatsToStr();
  for (const auto& [cidr, record] : stats_) {
    cidrs += fmt::format("* Cidr={} BusyWorkers={} WorkReqsPerSec={} BytesReadPerSec={} BytesWrittenPerSec={}\n",
                         app ? app->IdToCidr(cidr) : std::string(), record.busy_workers, record.work_requests,
                         record.bytes_read, record.bytes_written);
  }
}

void MultiWorkQueue::ReplaceIndirectWorkList(std::unique_ptr<AbstractWorkContainer> list) {
  lists_[kIndirect] = std::move(list);
}

std::map<int, uint64_t> MultiWorkQueue::PendingCounts() {
  ScopedLock lock(mutex_);
  return pending_;
}

uint64_t MultiWorkQueue::TotalPending() {
  ScopedLock lock(mutex_);
  return total_pending_;
}

HighResolutionCidrStatsMap MultiWorkQueue::CidrStats() {
  ScopedLock lock(mutex_);
  return stats_;
}
