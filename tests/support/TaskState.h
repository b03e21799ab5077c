// TaskState: what the kernel says a process or a thread of this process is
// doing, for a test that must act once another thread has reached a wait
// (blocked on a lock, a condition or a poll) or another process has ended,
// rather than after a pause or a number of tries that only make that
// likely.
//
//   std::atomic<pid_t> tid{0};
//   std::thread t([&] { tid = gettid(); Wait(); });
//   ASSERT_TRUE(WaitUntil([&] { return tid != 0 && ThreadAsleep(tid); }));
//
// Threading: any thread.
#pragma once

#include <sys/types.h>

// The state letter of process `pid` ('R' running or ready, 'S' asleep in a
// wait, 'Z' ended and not yet reaped, ...), or 0 when there is none.
char ProcessStateOf(pid_t pid);

// The same for thread `tid` of this process.
char ThreadStateOf(pid_t tid);

// True once process `pid` has ended: gone, or a zombie.
inline bool ProcessEnded(pid_t pid) {
  const char state = ProcessStateOf(pid);
  return state == 0 || state == 'Z';
}

// True while thread `tid` of this process sleeps in a wait.
inline bool ThreadAsleep(pid_t tid) { return ThreadStateOf(tid) == 'S'; }
