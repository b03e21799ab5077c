// TieringText: the checks of the two texts a tiering configuration carries
// as the caller wrote them, shared by the add and update tiering works.
//
//   flush timer  times of day "HH:MM" separated by ','; 1 to 24 of them.
//   policy       1 to 5 items "size:coldtime" separated by ','; the size a
//                byte count of at least 1 with an optional unit letter
//                (K, M, G, T, P, either case), the cold time 1 to
//                kMaxColdTime seconds in at most nine digits; no size twice
//                and no trailing ','.
// Empty pieces between commas are ignored in both, except that a policy
// must not end with ','.
//
// Threading: no state; any number of threads at once.
#pragma once

#include <cstdint>
#include <string>

enum class FlushTimerCheck : uint8_t {
  kPass,
  // A piece is not a valid time of day.
  kMalformed,
  // No piece at all, or more than kMaxFlushTimers.
  kWrongCount,
};

class TieringText {
 public:
  static constexpr size_t kMaxFlushTimers = 24;
  static constexpr size_t kMaxPolicyItems = 5;
  // Ten years of 365 days.
  static constexpr int64_t kMaxColdTime = 315360000;

  TieringText() = delete;

  // Logs nothing; the callers answer the two refusals differently.
  static FlushTimerCheck StrToFlushTimers(const std::string& text);
  // Logs every refusal but a wrong item count at INFO (topic s3).
  static bool StrToPolicy(const std::string& text);
};
