// The result-only response classes, one per row of ResultRespMsgs.def: each
// is its single-value base with its own type, so the factory can create and
// decode it; none has a log form, a feature mask or a mirror trailer of its
// own.
//
// Threading: as NetMessage.
#pragma once

#include <cstdint>

#include "net/messages/base/SimpleMsgs.h"

#define LORM_RESULT_RESP(type, cls, name, base) \
  class cls : public base {                     \
   public:                                      \
    static constexpr uint16_t kType = type;     \
    cls() : base(kType) {}                      \
  };
#include "net/messages/base/ResultRespMsgs.def"
#undef LORM_RESULT_RESP

// The control codes of SpecialRespMsg's int_value: a peer answers any
// request with one of these instead of the expected response; any other
// value is an unrecognised control code.
struct SpecialRespCode {
  static constexpr int32_t kTryAgain = 0;
  static constexpr int32_t kIndirectRpcError = 1;
  static constexpr int32_t kNotMaster = 3;
  static constexpr int32_t kS3ReloadBusy = 4;
};
