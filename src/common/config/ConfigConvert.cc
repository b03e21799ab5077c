/*
 * Turns catalogue texts into numbers under one of two policies: a bad size is refused, by false or
 * by an exception, while a count beyond its bound is quietly moved to that bound. Refusing
 * converters may already have written the value, so the outcome must be looked at before the value
 * is used.
 */
#include "common/config/ConfigConvert.h"

#include <algorithm>
#include <cstdint>

#include "common/toolkit/NamedException.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/SysInfo.h"
#include "common/toolkit/UnitTools.h"

namespace ConfigConvert {

bool HumanStrToUInt64Limit(std::string& text, unsigned long& value) {
  uint64_t out = 0;
  bool ok = UnitTools::HumanStrToUInt64Limit(text, out, UINT64_MAX, true, false);
  value = out;
  return ok;
}

bool S3AwsSfileBufferSize(std::string& text, unsigned long& value) {
  if (!HumanStrToUInt64Limit(text, value)) return false;
  // "512K" is refused here, yet value already holds 524288.
  return value >= 1048576 && value <= 1073741824;
}

bool DirThreshold(std::string& text, unsigned int& value) {
  value = StringTk::StrToUInt(text);
  if (value > 0 && value < 1000000) value = 1000000;
  return true;
}

bool NumaZoneBind(std::string& text, int& value) {
  value = text.empty() ? -1 : StringTk::StrToInt(text);
  return true;
}

bool NrThreadsTreesync(std::string& text, unsigned int& value) {
  return NrThreadsTreesyncOn(SysPlatform(), text, value);
}

bool NrThreadsTreesyncOn(const SysPlatform& platform, std::string& text, unsigned int& value) {
  unsigned int cap = 4u * static_cast<unsigned int>(SysInfo::NrOnlineCPU(platform));
  // With 8 processors the cap is 32, so "100" gives 32 and "10" stays 10.
  value = std::min(cap, StringTk::StrToUInt(text));
  return true;
}

bool NrWorkers(std::string& text, unsigned int& value) {
  value = std::min(StringTk::StrToUInt(text), 512u);
  return true;
}

bool LocalchunkBlockSize(std::string& text, unsigned long& value) {
  int64_t size = UnitTools::HumanStrToInt64(text);
  value = static_cast<unsigned long>(size);
  // Clearing the lowest set bit of a power of two leaves zero; 3 MiB leaves 2 MiB and is refused.
  // Zero would pass the bit test, hence size > 0 first.
  bool power_of_two = size > 0 && (size & (size - 1)) == 0;
  if (power_of_two && size >= 1048576 && size <= 1073741824) return true;
  throw InvalidConfigException("localchunk_block_size must be in [1m, 1g]");
}

}  // namespace ConfigConvert
