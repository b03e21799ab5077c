// GroupConsole: where the group creators and the snapshot request write
// their fixed progress, warning and failure lines, apart from their log
// lines. The real console is the process's standard output and standard
// error; tests hand in their own.
//
// Threading: Std() may be used from any thread; each line goes out whole
// (newline added) and is flushed before the call returns.
#pragma once

#include <string_view>

class GroupConsole {
 public:
  virtual ~GroupConsole() = default;

  // One line to standard output.
  virtual void Out(std::string_view line);
  // One line to standard error.
  virtual void Err(std::string_view line);

  // The process's standard streams.
  static GroupConsole& Std();
};
