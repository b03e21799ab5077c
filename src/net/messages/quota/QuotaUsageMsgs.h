// The quota usage classes the agent never builds: four answers the factory
// decodes when they arrive (GetProjectQuotaDataRespMsg,
// RequestExceededQuotaRespMsg, GetQuotaInfoRespMsg, GetDefaultQuotaRespMsg)
// and SetExceededQuotaMsg, the base of one of them. No work reads their
// values; only their wire forms are fixed.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>

#include "net/msg/NetMessageEncDec.h"

// Which values of a ProjectQuotaUsage a record carries: the feature flags of
// the carrying answer.
struct ProjectQuotaUsageForm {
  uint16_t flags = 0;
};

// Seven values, a to g. Record form: a b; c d with flag 0x2 or with none of
// 0x2, 0x4, 0x8; e f g with 0x4; c d f again with 0x8 (a value met twice
// keeps the later copy).
struct ProjectQuotaUsage {
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  uint64_t d = 0;
  uint64_t e = 0;
  uint64_t f = 0;
  uint64_t g = 0;

  template <typename This, typename Ctx>
  static void EncodeFmt(ProjectQuotaUsageForm form, This obj, Ctx& ctx) {
    ctx % obj->a % obj->b;
    if ((form.flags & 0x2) || !(form.flags & (0x2 | 0x4 | 0x8))) ctx % obj->c % obj->d;
    if (form.flags & 0x4) ctx % obj->e % obj->f % obj->g;
    if (form.flags & 0x8) ctx % obj->c % obj->d % obj->f;
  }
};

class GetProjectQuotaDataRespMsg : public NetMessageEncDec<GetProjectQuotaDataRespMsg> {
 public:
  static constexpr uint16_t kType = 2126;

  GetProjectQuotaDataRespMsg() : NetMessageEncDec(kType) {}

  // 0x1 is accepted and changes nothing.
  uint16_t GetFeatureMask() const override { return 0xF; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % CollAs(obj->quota_data, ProjectQuotaUsageForm{obj->feature_flags});
  }

  int32_t result = 0;
  std::list<ProjectQuotaUsage> quota_data;
};

// Neither built nor received by the agent; its answer is the result-only
// SetExceededQuotaRespMsg.
class SetExceededQuotaMsg : public NetMessageEncDec<SetExceededQuotaMsg> {
 public:
  static constexpr uint16_t kType = 2077;

  SetExceededQuotaMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->short_id % obj->first_selector % obj->second_selector % Coll(obj->ids);
  }

  uint16_t short_id = 0;
  int32_t first_selector = 0;
  int32_t second_selector = 0;
  // The ids over their quota.
  std::list<uint32_t> ids;

 protected:
  explicit SetExceededQuotaMsg(uint16_t type) : NetMessageEncDec(type) {}
};

// Its payload never begins with the compat extra word, whatever the compat
// flags say: the fields of SetExceededQuotaMsg, then trailing_value.
class RequestExceededQuotaRespMsg : public SetExceededQuotaMsg {
 public:
  static constexpr uint16_t kType = 2080;

  RequestExceededQuotaRespMsg() : SetExceededQuotaMsg(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    SetExceededQuotaMsg::Encode(obj, ctx);
    ctx % obj->trailing_value;
  }

  void EncodePayload(Encoder& enc) const override { Encode(this, enc); }
  bool DecodePayload(const char* buf, size_t len) override {
    Decoder dec(buf, len);
    Encode(this, dec);
    return wire::PayloadDecoded(dec);
  }

  int32_t trailing_value = 0;
};

// One entry of GetQuotaInfoRespMsg: 25 bytes, the two u64 first.
struct QuotaInfoEntry {
  uint32_t word_1 = 0;
  uint32_t word_2 = 0;
  uint64_t value_1 = 0;
  uint64_t value_2 = 0;
  bool flag = false;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->value_1 % obj->value_2 % obj->word_1 % obj->word_2 % obj->flag;
  }
};

class GetQuotaInfoRespMsg : public NetMessageEncDec<GetQuotaInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2098;

  GetQuotaInfoRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->value % Counted(obj->entries);
  }

  int32_t value = 0;
  std::list<QuotaInfoEntry> entries;
};

class GetDefaultQuotaRespMsg : public NetMessageEncDec<GetDefaultQuotaRespMsg> {
 public:
  static constexpr uint16_t kType = 2110;

  GetDefaultQuotaRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->default_1 % obj->default_2 % obj->default_3 % obj->default_4;
  }

  uint64_t default_1 = 0;
  uint64_t default_2 = 0;
  uint64_t default_3 = 0;
  uint64_t default_4 = 0;
};
