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
