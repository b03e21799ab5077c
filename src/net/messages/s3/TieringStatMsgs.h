// The tiering progress requests and answers: the file counts per size level
// that each metadata server reports (ListTieringFileStatisticMsg, answered
// by ListTieringFileStatisticRespMsg), the backup recovery progress of a
// configuration at the master management server (ListS3TieringRecoverStatMsg,
// answered by ListS3TieringRecoverStatRespMsg), and two answers the agent
// only decodes: GetS3TieringResyncDataRespMsg and TieringCheckCleanRespMsg.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>

#include "net/messages/s3/records/TieringStatRecords.h"
#include "net/msg/NetMessageEncDec.h"

// A request naming one tiering configuration, and nothing else.
class TieringIdMsg : public NetMessageEncDec<TieringIdMsg> {
 public:
  explicit TieringIdMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id;
  }

  uint32_t tiering_id = 0;
};

// Sent to each metadata server.
class ListTieringFileStatisticMsg : public TieringIdMsg {
 public:
  static constexpr uint16_t kType = 1165;
  ListTieringFileStatisticMsg() : TieringIdMsg(kType) {}
};

// result, then [kWithLocal] the local counts, [kWithS3] the S3 counts.
class ListTieringFileStatisticRespMsg : public NetMessageEncDec<ListTieringFileStatisticRespMsg> {
 public:
  static constexpr uint16_t kType = 1166;
  static constexpr uint16_t kWithLocal = 0x1;
  static constexpr uint16_t kWithS3 = 0x2;

  ListTieringFileStatisticRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithLocal | kWithS3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->feature_flags & kWithLocal) ctx % Coll(obj->local_files);
    if (obj->feature_flags & kWithS3) ctx % Coll(obj->s3_files);
  }

  // LormErr; non-zero ends that server's contribution.
  int32_t result = 0;
  std::list<TieringFileStatisticCfg> local_files;
  std::list<TieringFileStatisticCfg> s3_files;
};

// Sent to the master management server.
class ListS3TieringRecoverStatMsg : public TieringIdMsg {
 public:
  static constexpr uint16_t kType = 1169;
  ListS3TieringRecoverStatMsg() : TieringIdMsg(kType) {}
};

// stat_info follows only when result is 0.
class ListS3TieringRecoverStatRespMsg : public NetMessageEncDec<ListS3TieringRecoverStatRespMsg> {
 public:
  static constexpr uint16_t kType = 1170;

  ListS3TieringRecoverStatRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->result == 0) ctx % obj->stat_info;
  }

  int32_t result = 0;
  S3TieringResyncInfo stat_info;
};

class GetS3TieringResyncDataRespMsg : public NetMessageEncDec<GetS3TieringResyncDataRespMsg> {
 public:
  static constexpr uint16_t kType = 2180;

  GetS3TieringResyncDataRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % Coll(obj->resync_infos);
  }

  int32_t result = 0;
  // One record per configuration.
  std::list<S3TieringResyncInfo> resync_infos;
};

class TieringCheckCleanRespMsg : public NetMessageEncDec<TieringCheckCleanRespMsg> {
 public:
  static constexpr uint16_t kType = 2138;

  TieringCheckCleanRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->clean;
  }

  int32_t result = 0;
  bool clean = false;
};
