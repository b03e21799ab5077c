#include "common/toolkit/LormErr.h"

std::string LormErrToStr(LormErr code) {
  // One unsigned bound test sends negative values to the default as well.
  if (static_cast<uint32_t>(code) > 55) return "UNEXPECTED ERR";
  switch (code) {
#define LORM_ERR_CASE(name, value) \
  case LormErr_##name:             \
    return #name;
    LORM_ERR_LIST(LORM_ERR_CASE)
#undef LORM_ERR_CASE
  }
  return "UNEXPECTED ERR";
}
