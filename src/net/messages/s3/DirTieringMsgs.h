// The small tiering requests: tying a directory to a tiering configuration
// or a bucket link at its metadata server (SetDirTieringMsg), flushing a
// configuration now (S3FlushTieringCfgMsg), rebuilding its backup bucket
// (S3RecoverTieringMsg), aborting running tiering work (AbortTieringMsg),
// and reading the records of current and past runs (S3TieringStatMsg,
// answered by S3TieringStatRespMsg). The other answers are result-only
// responses.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/records/TieringRecord.h"
#include "net/msg/MirroredMessageBase.h"
#include "net/msg/NetMessageEncDec.h"

// kClear turns setting into clearing and changes nothing in the payload.
// The builder points entry_info.ref at the directory's entry; a decoded
// request holds it in entry_info.own.
class SetDirTieringMsg : public MirroredMessageBase<SetDirTieringMsg> {
 public:
  static constexpr uint16_t kType = 1155;
  static constexpr uint16_t kClear = 0x1;
  // The mode of every request the agent builds.
  static constexpr uint8_t kModeDefault = 1;

  SetDirTieringMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return kClear; }
  // "ei={} tiering_id={} link={} mode={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id % obj->link % obj->mode % obj->entry_info;
  }

  // 0 when the request concerns a bucket link.
  uint32_t tiering_id = 0;
  // 0 when the request concerns a tiering configuration.
  uint32_t link = 0;
  uint8_t mode = kModeDefault;
  BorrowedRecord<EntryInfo> entry_info;
};

// The agent always sets kAll, so `all` is always sent.
class AbortTieringMsg : public NetMessageEncDec<AbortTieringMsg> {
 public:
  static constexpr uint16_t kType = 1184;
  static constexpr uint16_t kAll = 0x1;

  AbortTieringMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kAll; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id;
    if (obj->feature_flags & kAll) ctx % obj->all;
  }

  uint32_t tiering_id = 0;
  // Abort every configuration's work.
  bool all = false;
};

// The agent always sets kFlushArg and sends flush_arg 0.
class S3FlushTieringCfgMsg : public NetMessageEncDec<S3FlushTieringCfgMsg> {
 public:
  static constexpr uint16_t kType = 1157;
  static constexpr uint16_t kFlushArg = 0x1;

  S3FlushTieringCfgMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kFlushArg; }
  // "tiering_id={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id;
    if (obj->feature_flags & kFlushArg) ctx % obj->flush_arg;
  }

  uint32_t tiering_id = 0;
  uint32_t flush_arg = 0;
};

class S3RecoverTieringMsg : public NetMessageEncDec<S3RecoverTieringMsg> {
 public:
  static constexpr uint16_t kType = 1167;

  S3RecoverTieringMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id % obj->full_recover;
  }

  uint32_t tiering_id = 0;
  // true: full recovery; false: incremental.
  bool full_recover = false;
};

class S3TieringStatMsg : public NetMessageEncDec<S3TieringStatMsg> {
 public:
  static constexpr uint16_t kType = 1182;
  static constexpr uint32_t kOpCurrent = 1;
  static constexpr uint32_t kOpHistory = 2;

  S3TieringStatMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->tiering_id;
  }

  uint32_t op = kOpCurrent;
  uint32_t tiering_id = 0;
};

class S3TieringStatRespMsg : public NetMessageEncDec<S3TieringStatRespMsg> {
 public:
  static constexpr uint16_t kType = 1183;

  S3TieringStatRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % Coll(obj->records);
  }

  // LormErr of the request.
  int32_t result = 0;
  // The runs in the order the server sent them; the reader moves the queue.
  std::deque<std::shared_ptr<TieringRecord>> records;
};
