// The calling thread's name as log lines show it. The name lives under a
// thread-specific key created once on first use (by whoever looks first:
// a thread naming itself or the logger reading a name); the key's destructor
// frees the text when the thread ends.
#pragma once

#include <string>

class ThreadName {
 public:
  // Stores `name` for the calling thread, replacing an earlier one.
  static void SetCurrent(std::string name);
  // The calling thread's name, or nullptr when it has none.
  static const char* Current();
  // The calling thread's name, or "Unknown".
  static const char* CurrentOrUnknown() {
    const char* n = Current();
    return n ? n : "Unknown";
  }
};
