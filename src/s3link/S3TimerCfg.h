// S3TimerCfg: the order of the entries of a cleanup timer list, "HH:MM"
// times of day separated by ',' ("08:00,07:30"). Checking the entries is
// the caller's: these functions read whatever digits they find.
//
// Threading: static functions without state; any thread.
#pragma once

#include <string>

class S3TimerCfg {
 public:
  S3TimerCfg() = delete;

  // Whether the time of day of `lhs` is earlier than that of `rhs`. Each
  // text is cut at its first ':'; the leading digits before it are the
  // hour, those after it the minutes (no digits read as 0).
  static bool cmp_time(const std::string& lhs, const std::string& rhs);
  // The list with its entries in ascending time of day, joined by ',';
  // empty entries are dropped. A list of exactly one entry is returned as
  // written, separators around it included.
  static std::string GetSortedTimer(const std::string& timer);
};
