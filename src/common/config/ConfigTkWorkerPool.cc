// The pool functions of ConfigTk: counting, growing and shrinking the set of
// workers serving one queue while the process runs.
#include "common/config/ConfigTk.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Thread.h"
#include "common/threading/ThreadingApp.h"
#include "common/threading/Work.h"
#include "common/threading/Worker.h"
#include "common/toolkit/Log.h"

namespace {

// A module that ends within this time is joined without a word.
constexpr std::chrono::milliseconds kModuleQuietJoin{2000};

// Both references are resolved now: a queue that is gone counts as none, so
// two expired references match.
bool InPool(const WorkerArgs& args, const Worker* worker) {
  if (!worker) return false;
  return worker->GetQueue().lock().get() == args.queue.lock().get() && worker->GetWorkType() == args.work_type;
}

// The thread name of worker `number`. A format that fmt refuses must not
// abort a resize halfway, so it then names the worker by the format text
// followed by the number.
std::string PoolWorkerName(const std::string& format, int number) {
  // With "w-{}" and 3 this gives "w-3"; the refused "w-{" gives "w-{3". A format without a
  // placeholder is accepted by fmt and names all workers alike.
  try {
    return fmt::format(fmt::runtime(format), number);
  } catch (const fmt::format_error&) {
    return format + std::to_string(number);
  }
}

// The calling thread is a worker of the pool: it keeps running and takes the
// number and name of the target, so that the surviving workers' names stay
// unique after the pool shrinks below it.
void RenameCallingWorker(WorkerArgs& args, Worker* worker) {
  worker->worker_number = args.target;
  std::string name = PoolWorkerName(args.name_format, args.target);
  if (const std::shared_ptr<WorkInfo>& info = worker->GetWorkInfoRecord()) info->SetWorkerName(name);
  Thread::SetCurrentThreadNames(name);
}

// The name carries number + 1 while worker_number keeps number. Buffer lengths and nice increment
// are set before the start, so the new thread finds them in place.
void CreatePoolWorker(WorkerArgs& args, int number) {
  auto worker = std::make_unique<Worker>(PoolWorkerName(args.name_format, number + 1), args.queue, args.work_type);
  worker->worker_number = number;
  worker->SetBufferLengths(args.buf_len, args.buf_len, args.extra_buf_len);
  worker->SetNiceIncrement(args.priority_adjustment);
  if (ThreadingApp* app = Thread::CurrentApp()) {
    app->StartWorker(worker.get());
  } else {
    LOG(GENERAL, ERR, "BUG!!! Run here unexpected");
  }
  // The list holds raw pointers and takes over ownership here; a worker taken out again goes to a
  // garbage list, whose entries JoinThreadList deletes.
  args.workers->push_back(worker.release());
}

void CheckNameFormat(const WorkerArgs& args) {
  if (!args.name_format.empty()) return;
  if (logdetail::Admits(LogTopic_GENERAL, Log_INFO))
    logdetail::Write(LogTopic_GENERAL, Log_INFO, "Assert", __LINE__, "Unexpected condition {}", "");
}

}  // namespace

// Counts workers already told to stop as well. DynamicAdjustWorkersForMgr can use this plain count
// because ScanWorkersForMgr unlists each worker it stops.
int ConfigTk::QueryWorkers(WorkerArgs& args) {
  int count = 0;
  for (Worker* worker : *args.workers)
    if (InPool(args, worker)) count++;
  return count;
}

// The counters are added to, not reset, so the caller must initialise them. The terminating test
// comes first, so a worker in both states counts once, as stopped.
int ConfigTk::QueryWorkers(WorkerArgs& args, int& stopped, int& finishing, int& largest) {
  int active = 0;
  for (Worker* worker : *args.workers) {
    if (!InPool(args, worker)) continue;
    if (worker->IsTerminating()) {
      stopped++;
    } else if (worker->IsFinishAndTerminate()) {
      finishing++;
    } else {
      active++;
    }
    if (worker->worker_number > largest) largest = worker->worker_number;
  }
  return active;
}

// Calls back finishing workers from the front of the list. The result can be below count, as only
// a successful resume counts; the caller creates the rest.
int ConfigTk::ResumeWorkers(WorkerArgs& args, int& count) {
  int resumed = 0;
  for (Worker* worker : *args.workers) {
    if (!InPool(args, worker)) continue;
    if (resumed >= count) break;
    if (worker->ResumeFinishAndTerminal()) resumed++;
  }
  return resumed;
}

void ConfigTk::IncreaseWorkers(WorkerArgs& args, unsigned int from) {
  // A start of 3 with target 5 creates numbers 3 and 4. The 64-bit k compares the unsigned start
  // with the signed target without a wrap.
  for (int64_t k = from; k < args.target; k++) CreatePoolWorker(args, static_cast<int>(k));
}

void ConfigTk::IncreaseWorkers(WorkerArgs& args, int count, int largest) {
  for (int i = 1; i <= count; i++) CreatePoolWorker(args, largest + i);
}

void ConfigTk::StopWorker(Worker* worker) {
  if (worker) worker->TerminateAndWake();
}

bool ConfigTk::FinishAndStop(Worker* worker) {
  if (!worker) return false;
  bool asked = worker->FinishAndTerminal();
  // Woken either way: a worker asked before may still be waiting for work.
  worker->Wake();
  return asked;
}

// Shrinks at once, from the back of the list, without waiting for the workers to end. The caller
// must have garbage joined and deleted, as args.workers no longer holds them.
void ConfigTk::ScanWorkersForMgr(WorkerArgs& args, int count, std::list<Thread*>& garbage) {
  Thread* self = Thread::Current();
  std::list<Worker*>& list = *args.workers;
  auto it = list.end();
  while (count > 0 && it != list.begin()) {
    --it;
    Worker* worker = *it;
    if (!InPool(args, worker)) continue;
    // The caller's own worker stays and uses up none of count. With five workers, target 3 and the
    // caller last, it is renamed to 3 and the two before it go.
    if (worker == self) {
      RenameCallingWorker(args, worker);
      continue;
    }
    // erase returns the element behind the removed one, so the next --it lands on the one before
    // it.
    it = list.erase(it);
    count--;
    StopWorker(worker);
    LOG(GENERAL, INFO, "Add thread to gc list. thread_name={}", worker->GetName());
    garbage.push_back(worker);
  }
}

// Shrinks in stages: a worker asked to finish stays listed, and a later call moves it to garbage
// once IsTerminating() holds. Hence the loop covers the whole list even when count is 0.
void ConfigTk::ScanWorkers(WorkerArgs& args, int count, std::list<Thread*>& garbage) {
  Thread* self = Thread::Current();
  std::list<Worker*>& list = *args.workers;
  auto it = list.end();
  while (it != list.begin()) {
    --it;
    Worker* worker = *it;
    if (!InPool(args, worker)) continue;
    if (worker == self) {
      RenameCallingWorker(args, worker);
      continue;
    }
    if (worker->IsTerminating()) {
      it = list.erase(it);
      LOG(GENERAL, INFO, "Add thread to gc list. thread_name={}", worker->GetName());
      garbage.push_back(worker);
    } else if (count > 0 && FinishAndStop(worker)) {
      count--;
    }
  }
}

void ConfigTk::DynamicAdjustWorkersForMgr(WorkerArgs& args, std::list<Thread*>& garbage) {
  CheckNameFormat(args);
  int active = QueryWorkers(args);
  if (active < args.target) {
    IncreaseWorkers(args, static_cast<unsigned int>(active));
  } else if (active > args.target) {
    ScanWorkersForMgr(args, active - args.target, garbage);
  }
}

void ConfigTk::DynamicAdjustWorkers(WorkerArgs& args, std::list<Thread*>& garbage) {
  CheckNameFormat(args);
  int stopped = 0;
  int finishing = 0;
  int largest = 0;
  int active = QueryWorkers(args, stopped, finishing, largest);
  if (active < args.target) {
    // With 4 active, 3 finishing and target 6, at most 2 are resumed; if just one resumes, one new
    // worker is created, numbered largest + 1.
    int resumable = std::min(finishing, args.target - active);
    int resumed = resumable > 0 ? ResumeWorkers(args, resumable) : 0;
    IncreaseWorkers(args, args.target - active - resumed, largest);
  }
  // Runs after growth and at an unchanged size too, to collect workers that have terminated since
  // the last call.
  ScanWorkers(args, active > args.target ? active - args.target : 0, garbage);
}

bool ConfigTk::WaitForModuleStop(const std::string& name, const std::function<bool(std::chrono::milliseconds)>& ended,
                                 std::chrono::milliseconds limit, const char* log_function) {
  // The two waits add up to limit: 10000 ms gives 2000 quiet and 8000 after the warning; 1500 ms
  // gives 1500 and then a last check with 0.
  const std::chrono::milliseconds quiet = std::min(kModuleQuietJoin, limit);
  if (ended(quiet)) return true;
  LOG_AT(LogSite::Named(log_function), GENERAL, WARN, "Waiting for module={} to stop", name);
  if (ended(limit - quiet)) {
    LOG_AT(LogSite::Named(log_function), GENERAL, WARN, "module={} stopped", name);
    return true;
  }
  LOG_AT(LogSite::Named(log_function), GENERAL, ERR, "module={} did not stop within {} ms", name, limit.count());
  return false;
}

bool ConfigTk::WaitForModuleTermination(Thread* thread, std::chrono::milliseconds limit, const char* log_function) {
  if (!thread || thread->IsJoined()) return true;
  return WaitForModuleStop(
      thread->GetName(),
      [thread](std::chrono::milliseconds wait) { return thread->TimedJoin(static_cast<int>(wait.count())); }, limit,
      log_function);
}

// The threads must have been told to stop before, as Join() has no time limit. Deleting starts
// only after the joins; the entries stay as null pointers, which a second call skips.
void ConfigTk::JoinThreadList(std::list<Thread*>& garbage) {
  for (Thread* thread : garbage) {
    if (!thread || thread->TimedJoin(static_cast<int>(kModuleQuietJoin.count()))) continue;
    LOG_AT(LogSite::Named(kModuleWaitFunction), GENERAL, WARN, "Waiting for module={} to stop", thread->GetName());
    thread->Join();
    LOG_AT(LogSite::Named(kModuleWaitFunction), GENERAL, WARN, "module={} stopped", thread->GetName());
  }
  for (Thread*& thread : garbage) {
    delete thread;
    thread = nullptr;
  }
}

void ConfigTk::AdjustWorkersOutApp(unsigned int count, std::string prefix, std::weak_ptr<MultiWorkQueue> queue,
                                   QueueWorkType type, std::list<std::unique_ptr<Worker>>& workers) {
  size_t current = workers.size();
  LOG(GENERAL, INFO, "Nr workers changing. name={} curr={} new={}", prefix, current, count);
  // Numbering goes on from the current size: 2 workers and a count of 4 add prefix + 3 and prefix
  // + 4.
  for (size_t i = current + 1; i <= count; i++) {
    auto worker = std::make_unique<Worker>(prefix + std::to_string(i), queue, type);
    worker->Start();
    workers.push_back(std::move(worker));
  }
  std::list<std::unique_ptr<Worker>> stopped;
  while (workers.size() > count) {
    std::unique_ptr<Worker>& last = workers.back();
    StopWorker(last.get());
    LOG(GENERAL, INFO, "Add thread to gc list. thread_name={}", last->GetName());
    stopped.push_back(std::move(last));
    workers.pop_back();
  }
  // All were told to stop before the first join, so they wind down side by side and not one after
  // another.
  for (auto& worker : stopped) worker->Join();
  LOG(GENERAL, INFO, "Nr workers changed. name={} curr={}", prefix, count);
}
