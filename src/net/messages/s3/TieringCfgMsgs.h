// The tiering configuration request and its answer, exchanged with the
// master management server: S3TieringInfoMsg adds, deletes, updates or
// lists configurations; S3TieringInfoRespMsg reports the result and, as its
// feature flags say, the new id, the configurations and two lists nobody
// reads.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/msg/NetMessageEncDec.h"

// op 1 (add) and 3 (update) carry the whole configuration `tcfg` names; any
// other op carries tiering_id only. The builder points tcfg.ref at its own
// configuration; a decoded request holds it in tcfg.own.
class S3TieringInfoMsg : public NetMessageEncDec<S3TieringInfoMsg> {
 public:
  static constexpr uint16_t kType = 1153;
  static constexpr int32_t kOpAdd = 1;
  static constexpr int32_t kOpDelete = 2;
  static constexpr int32_t kOpUpdate = 3;
  // tiering_id 0 lists every configuration.
  static constexpr int32_t kOpList = 4;

  S3TieringInfoMsg() : NetMessageEncDec(kType) {}

  // "op={} tiering_id={} tcfg={}", tcfg in the configuration's log form.
  std::string ToStr() const override;

  static bool CarriesCfg(int32_t op) { return (op & ~2) == kOpAdd; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op;
    if (CarriesCfg(obj->op)) {
      ctx % obj->tcfg;
    } else {
      ctx % obj->tiering_id;
    }
  }

  int32_t op = kOpList;
  uint32_t tiering_id = 0;
  BorrowedRecord<S3TieringCfg> tcfg;
};

// One element of the answer's aux_records: 20 bytes on the wire.
struct S3TieringAuxRecord {
  uint32_t word = 0;
  uint64_t value_1 = 0;
  uint64_t value_2 = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->word % obj->value_1 % obj->value_2;
  }
};

// result, then [kWithTieringId] tiering_id, [kWithCfgs] the configurations,
// [kWithAux] the aux texts and records. The id precedes the collection
// although its bit is the higher one.
class S3TieringInfoRespMsg : public NetMessageEncDec<S3TieringInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 1154;
  static constexpr uint16_t kWithCfgs = 0x1;
  static constexpr uint16_t kWithTieringId = 0x2;
  static constexpr uint16_t kWithAux = 0x4;

  S3TieringInfoRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithCfgs | kWithTieringId | kWithAux; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->feature_flags & kWithTieringId) ctx % obj->tiering_id;
    if (obj->feature_flags & kWithCfgs) ctx % Coll(obj->tiering_cfgs);
    if (obj->feature_flags & kWithAux) ctx % obj->aux_texts % Counted(obj->aux_records);
  }

  // LormErr of the request.
  int32_t result = 0;
  // After an add: the new configuration's id.
  uint32_t tiering_id = 0;
  std::list<S3TieringCfg> tiering_cfgs;
  // Carried for the server; nobody reads them.
  std::list<std::string> aux_texts;
  std::list<S3TieringAuxRecord> aux_records;
};
