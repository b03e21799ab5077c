// A test message that carries one record as its whole payload, so the
// generic message checks (round trip, sizing, prefixes, trailing bytes) run
// over records too.
#pragma once

#include "net/msg/NetMessageEncDec.h"

template <typename R>
class RecordCarrierMsg : public NetMessageEncDec<RecordCarrierMsg<R>> {
 public:
  RecordCarrierMsg() : NetMessageEncDec<RecordCarrierMsg<R>>(1) {}
  // Carries `r` as it is, its version included (a record's assignment keeps
  // the target's version).
  explicit RecordCarrierMsg(const R& r) : RecordCarrierMsg() {
    record = r;
    if constexpr (requires { record.version = r.version; }) record.version = r.version;
  }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->record;
  }

  R record;
};
