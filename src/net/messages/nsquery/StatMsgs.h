// The stat answers of file-system clients' requests: StatRespMsg for one
// entry and BatchStatRespMsg for several. The agent never sends the
// requests; the factory creates and decodes the answers that reach it.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/messages/nsquery/StatData.h"
#include "net/msg/NetMessageEncDec.h"

class StatRespMsg : public NetMessageEncDec<StatRespMsg> {
 public:
  static constexpr uint16_t kType = 2016;
  // The extra text and word follow the attributes.
  static constexpr uint16_t kWithExtra = 0x01;
  // The attributes come in the precise form (with fine time parts).
  static constexpr uint16_t kPreciseStat = 0x02;

  StatRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    uint32_t form = (flags & kPreciseStat) ? StatDataFormat::kPrecise : StatDataFormat::kShort;
    ctx % obj->result % WithFmt(form, obj->stat_data);
    if (flags & kWithExtra) ctx % Pad4(obj->extra_text) % obj->extra_word;
  }

  int32_t result = 0;
  StatData stat_data;
  uint32_t extra_word = 0;
  std::string extra_text;
};

class BatchStatRespMsg : public NetMessageEncDec<BatchStatRespMsg> {
 public:
  static constexpr uint16_t kType = 2172;

  BatchStatRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->results) % CountedAs(obj->stats, StatDataFormat::kPrecise);
  }

  // One LormErr per asked entry.
  std::vector<int32_t> results;
  std::vector<StatData> stats;
};
