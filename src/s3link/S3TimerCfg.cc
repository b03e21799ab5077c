#include "s3link/S3TimerCfg.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/toolkit/StringTk.h"

namespace s3_timer_cfg {
namespace {

// The value of the leading decimal digits of `text` from `pos`; digits past
// the ninth are not read (no time of day has that many).
int64_t LeadingNumber(const std::string& text, size_t pos) {
  int64_t value = 0;
  for (size_t read = 0; pos < text.size() && read < 9 && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++read)
    value = value * 10 + (text[pos] - '0');
  return value;
}

int64_t MinuteOfDay(const std::string& entry) {
  const size_t colon = entry.find(':');
  const int64_t hour = LeadingNumber(entry, 0);
  const int64_t minute = colon == std::string::npos ? 0 : LeadingNumber(entry, colon + 1);
  return hour * 60 + minute;
}

}  // namespace
}  // namespace s3_timer_cfg

bool S3TimerCfg::cmp_time(const std::string& lhs, const std::string& rhs) {
  return s3_timer_cfg::MinuteOfDay(lhs) < s3_timer_cfg::MinuteOfDay(rhs);
}

std::string S3TimerCfg::GetSortedTimer(const std::string& timer) {
  std::vector<std::string> entries;
  StringTk::explode(timer, ',', &entries);
  if (entries.size() == 1) return timer;
  std::sort(entries.begin(), entries.end(), cmp_time);
  std::string sorted;
  for (const std::string& entry : entries) {
    if (!sorted.empty()) sorted += ',';
    sorted += entry;
  }
  return sorted;
}
