#include "common/config/ConfigConvert.h"

#include <cstdint>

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
  return value >= 1048576 && value <= 1073741824;
}

}  // namespace ConfigConvert
