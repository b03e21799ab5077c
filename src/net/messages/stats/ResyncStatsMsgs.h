// The statistics of a resync job that rebuilds a mirror or EC group member:
// the requests to the server of the target in question (metadata mirror,
// storage mirror, storage EC member) and the three answers, each carrying
// one job-statistics record whose first field, the job state, is 1 while
// the job rebuilds. The records' other figures and flags are copied whole.
//
// Each answer's record is a BorrowedRecord
// (net/messages/records/BorrowedRecord.h).
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "net/messages/base/SimpleMsgs.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/msg/NetMessage.h"
#include "net/msg/NetMessageEncDec.h"

// Job state of a resync job that is rebuilding its target.
inline constexpr uint32_t kResyncJobRunning = 1;

// Metadata mirror resync job; 335 bytes on the wire.
struct MdsResyncJobStats {
  uint32_t job_state = 0;
  // Figures 2 to 42 of the job, in wire order; the flags sit between them.
  std::array<uint64_t, 41> figures{};
  bool flag_1 = false;
  bool flag_2 = false;
  bool flag_3 = false;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->job_state % obj->figures[0] % obj->figures[1] % obj->flag_1;
    for (size_t i = 2; i < 35; ++i) ctx % obj->figures[i];
    ctx % obj->flag_2 % obj->figures[35] % obj->figures[36] % obj->flag_3;
    for (size_t i = 37; i < 41; ++i) ctx % obj->figures[i];
  }
};

// Storage mirror resync job (kFigures 14, 117 bytes) and storage EC resync
// job (kFigures 11, 93 bytes): the job state, the figures, one flag.
template <size_t kFigures>
struct OssResyncJobStatsOf {
  uint32_t job_state = 0;
  std::array<uint64_t, kFigures> figures{};
  bool flag = false;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->job_state;
    for (size_t i = 0; i < kFigures; ++i) ctx % obj->figures[i];
    ctx % obj->flag;
  }
};
using OssResyncJobStats = OssResyncJobStatsOf<14>;
using OssECResyncJobStats = OssResyncJobStatsOf<11>;

// No payload; sent to the metadata server of the mirror partner.
class GetMdsResyncStatsMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 2117;
  GetMdsResyncStatsMsg() : SimpleMsg(kType) {}
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

// The value is the mirror partner's OSD id.
class GetOssResyncStatsMsg : public SimpleUInt16Msg {
 public:
  static constexpr uint16_t kType = 2093;
  GetOssResyncStatsMsg() : SimpleUInt16Msg(kType) {}
};

class GetOssECResyncStatsMsg : public NetMessageEncDec<GetOssECResyncStatsMsg> {
 public:
  static constexpr uint16_t kType = 2201;

  GetOssECResyncStatsMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->asked_osd_id % obj->inspected_osd_id;
  }

  // The OSD whose storage server is asked.
  uint16_t asked_osd_id = 0;
  // The OSD whose EC resync is inspected.
  uint16_t inspected_osd_id = 0;
};

// One answer class per record kind.
template <typename Self, typename Record, uint16_t kTypeNumber>
class ResyncStatsRespMsgOf : public NetMessageEncDec<Self> {
 public:
  static constexpr uint16_t kType = kTypeNumber;

  ResyncStatsRespMsgOf() : NetMessageEncDec<Self>(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->job_stats);
  }

  BorrowedRecord<Record> job_stats;
};

class GetMdsResyncStatsRespMsg : public ResyncStatsRespMsgOf<GetMdsResyncStatsRespMsg, MdsResyncJobStats, 2118> {};
class GetOssResyncStatsRespMsg : public ResyncStatsRespMsgOf<GetOssResyncStatsRespMsg, OssResyncJobStats, 2094> {};
class GetOssECResyncStatsRespMsg : public ResyncStatsRespMsgOf<GetOssECResyncStatsRespMsg, OssECResyncJobStats, 2202> {
};
