// RenameRespMsg: the answer to a rename request, its int_value the LormErr
// result. A result-only answer that also accepts feature flag 0x1, which
// switches no field.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/messages/base/SimpleMsgs.h"

class RenameRespMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 2024;

  RenameRespMsg() : SimpleIntMsg(kType) {}

  uint16_t GetFeatureMask() const override { return 0x1; }
};
