// How full the cluster is: the capacity totals the master management server
// keeps, overall or for one target (GetOsdCapacityReportMsg, answered by
// GetOsdCapacityReportRespMsg), and the capacity classes into which a server
// sorts its targets (GetNodeCapacityPoolsMsg, answered by
// GetNodeCapacityPoolsRespMsg).
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "net/messages/base/SimpleMsgs.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/msg/NetMessageEncDec.h"

class GetOsdCapacityReportMsg : public NetMessageEncDec<GetOsdCapacityReportMsg> {
 public:
  static constexpr uint16_t kType = 1163;
  // report_type values.
  static constexpr uint32_t kMetaTargets = 1;
  static constexpr uint32_t kStorageTargets = 2;
  // The totals over all targets of the type; osd_id is then 0. 0x2 is
  // accepted and never set by the agent.
  static constexpr uint16_t kTotals = 0x1;

  GetOsdCapacityReportMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->report_type % obj->osd_id;
  }

  uint32_t report_type = 0;
  uint16_t osd_id = 0;
};

struct OsdCapacityReport {
  uint64_t space_total = 0;
  uint64_t space_free = 0;
  uint64_t inodes_total = 0;
  uint64_t inodes_free = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->space_total % obj->space_free % obj->inodes_total % obj->inodes_free;
  }
};

class GetOsdCapacityReportRespMsg : public NetMessageEncDec<GetOsdCapacityReportRespMsg> {
 public:
  static constexpr uint16_t kType = 1164;

  GetOsdCapacityReportRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->report);
  }

  BorrowedRecord<OsdCapacityReport> report;
};

// The value is the CapacityPoolQueryType the caller passes through.
class GetNodeCapacityPoolsMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1021;
  GetNodeCapacityPoolsMsg() : SimpleIntMsg(kType) {}
};

// One inner collection of target ids.
struct CapacityPoolIds {
  std::list<uint16_t> ids;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->ids);
  }
};

// One entry of the answer: inner collection i holds the targets of
// CapacityPoolType i.
struct CapacityPoolClasses {
  std::vector<CapacityPoolIds> classes;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->classes);
  }
};

class GetNodeCapacityPoolsRespMsg : public NetMessageEncDec<GetNodeCapacityPoolsRespMsg> {
 public:
  static constexpr uint16_t kType = 1022;
  // The capacity classes: Normal, Low, Emergency, Abnormal.
  static constexpr size_t kClassCount = 4;
  using PoolMap = std::map<uint16_t, CapacityPoolClasses>;

  GetNodeCapacityPoolsRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->pools);
  }

  // The ids of every entry joined class by class, keys ignored; an entry
  // with fewer classes adds nothing to the missing ones.
  std::array<std::list<uint16_t>, kClassCount> JoinByClass() const;

  // Keyed by the server's grouping key.
  BorrowedRecord<PoolMap> pools;
};
