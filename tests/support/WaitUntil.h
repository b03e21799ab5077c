// WaitUntil: the tests' one bounded wait on a condition that another thread
// or process makes true (a log line written, a request recorded, an answer
// that changed). A test never sleeps to let something happen or to show
// that it did not: it waits for a condition that proves the moment has
// passed, such as a later request the peer recorded.
//
// Threading: runs `done` on the calling thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

// Calls `done` until it returns true or `limit` has passed, pausing `pause`
// between calls (the condition is looked at once more at the limit). True
// when `done` held. The default limit suits work in the test's own process;
// a wait on another process passes its own, and a caller whose condition
// costs a request (an API call, a file read) a longer pause.
template <typename Done>
[[nodiscard]] bool WaitUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                             std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  }
  return true;
}

// The same wait for a shell script that another process runs: sh commands
// that test `condition` until it holds or `limit` has passed, pausing 50 ms
// between tests. They end with status 0 either way, so that what comes
// next meets the state the wait was for, or fails with its own error.
inline std::string ShellWaitFor(const std::string& condition, std::chrono::seconds limit) {
  return "wait_end=$(($(date +%s)+" + std::to_string(limit.count() + 1) + ")); until " + condition +
         "; do [ $(date +%s) -lt $wait_end ] || break; sleep 0.05; done";
}
