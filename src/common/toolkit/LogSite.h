// LogSite: the function name and line a log line carries, for the LOG_AT
// statement of common/toolkit/Log.h. Small on purpose: headers of helpers
// that take a LogSite include it without the logger.
//
// Threading: a plain value.
#pragma once

struct LogSite {
  // A text that outlives the line: __func__ or a literal.
  const char* function;
  int line;

  // As the default of a helper's last parameter: the function and line of
  // the helper's call (the compiler fills both in where the call stands).
  static constexpr LogSite Caller(const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) {
    return {function, line};
  }
  // `function`, a literal, with the line where this stands.
  static constexpr LogSite Named(const char* function, int line = __builtin_LINE()) { return {function, line}; }
};
