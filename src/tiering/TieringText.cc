/*
 * Validates the flush timer and policy texts by splitting them at their separators and testing
 * piece by piece. Nothing parsed is handed back, so callers keep the original text.
 */
#include "tiering/TieringText.h"

#include <set>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"

FlushTimerCheck TieringText::StrToFlushTimers(const std::string& text) {
  std::vector<std::string> pieces;
  StringTk::explode(text, ',', &pieces);
  // Format comes before count: 25 pieces with one bad time give kMalformed, while 25 good ones
  // give kWrongCount.
  for (const std::string& piece : pieces)
    if (!StringTk::IsTimeOfDay(piece)) return FlushTimerCheck::kMalformed;
  if (pieces.empty() || pieces.size() > kMaxFlushTimers) return FlushTimerCheck::kWrongCount;
  return FlushTimerCheck::kPass;
}

bool TieringText::StrToPolicy(const std::string& text) {
  std::vector<std::string> pieces;
  StringTk::explode(text, ',', &pieces);
  if (pieces.empty() || pieces.size() > kMaxPolicyItems) return false;
  // At least one piece was found, so `text` is not empty and back() is valid.
  if (text.back() == ',') {
    LOG(S3, INFO, "Failed to analysis policy, can not ends up with comma");
    return false;
  }
  const std::string max_text = std::to_string(kMaxColdTime);
  std::set<int64_t> sizes;
  for (const std::string& piece : pieces) {
    // "1M:" holds one part only: explode drops the empty one.
    std::vector<std::string> parts;
    StringTk::explode(piece, ':', &parts);
    if (parts.size() != 2) {
      LOG(S3, INFO, "Failed to analysis policy, you must specify size,coldtime");
      return false;
    }
    const int64_t size = UnitTools::HumanStrToInt64(parts[0]);
    if (size < 1) {
      LOG(S3, INFO, "Failed to analysis policy, size must >= 0");
      return false;
    }
    const std::string& cold_text = parts[1];
    const int64_t cold = StringTk::StrToInt64(cold_text);
    // The length limit refuses overlong digit strings whatever number they parse to: "0000000060"
    // has ten characters and fails, though 60 is in range.
    if (cold_text.size() > max_text.size() || cold < 1 || cold > kMaxColdTime) {
      LOG(S3, INFO, "Failed to analysis coldtime. min={}, max={}", 1, kMaxColdTime);
      return false;
    }
    // The set holds parsed byte counts, so "1M:60,1m:90" is a duplicate despite the different
    // spelling.
    if (!sizes.insert(size).second) {
      LOG(S3, INFO, "Failed to analysis policy, duplicate size found");
      return false;
    }
  }
  return true;
}
