// The per-client operation counters of a metadata or storage server: the
// request (GetClientStatsMsg, resuming after a named client) and one page of
// the answer (GetClientStatsRespMsg: the statistics vector and, in the
// key-list form, the clients' IPs, CIDRs and UUIDs).
//
// The statistics vector: element 0 the number N of counters per client,
// element 1 non-zero when more clients follow, element 2 the layout version
// (1), elements 3 to 7 unused, then one record per client -- N counters in
// the key-list form (answer flag kKeyLists), the client's IPv4 address word
// and N counters in the legacy form.
//
// The answer's lists are BorrowedRecords
// (net/messages/records/BorrowedRecord.h): a sender points them at its own
// containers; a reader reads them through Get() after decoding or swaps the
// owned containers out.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/messages/records/BorrowedRecord.h"
#include "net/msg/NetMessageEncDec.h"

class GetClientStatsMsg : public NetMessageEncDec<GetClientStatsMsg> {
 public:
  static constexpr uint16_t kType = 1031;
  // Ask for the key-list form of the answer.
  static constexpr uint16_t kAskKeyLists = 0x1;
  // The resume CIDR follows the resume IP.
  static constexpr uint16_t kWithResumeCidr = 0x2;
  // Changes nothing in the request; always set by the agent.
  static constexpr uint16_t kWithUuids = 0x4;

  GetClientStatsMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x7; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Pad4(obj->resume_ip);
    if (obj->feature_flags & kWithResumeCidr) ctx % Pad4(obj->resume_cidr);
  }

  // Empty on the first request of a pass; else the last client received.
  std::string resume_ip;
  std::string resume_cidr;
};

class GetClientStatsRespMsg : public NetMessageEncDec<GetClientStatsRespMsg> {
 public:
  static constexpr uint16_t kType = 1032;
  // The IP list follows the vector (key-list form); with it, the CIDR and
  // the UUID lists.
  static constexpr uint16_t kKeyLists = 0x1;
  static constexpr uint16_t kWithCidrs = 0x2;
  static constexpr uint16_t kWithUuids = 0x4;

  // Positions of the vector's header.
  static constexpr size_t kCounterCountPos = 0;
  static constexpr size_t kMoreDataPos = 1;
  static constexpr size_t kLayoutVersionPos = 2;
  static constexpr size_t kFirstRecordPos = 8;

  GetClientStatsRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x7; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(Rec(obj->stats));
    if (!(obj->feature_flags & kKeyLists)) return;
    ctx % Rec(obj->ips);
    if (obj->feature_flags & kWithCidrs) ctx % Rec(obj->cidrs);
    if (obj->feature_flags & kWithUuids) ctx % Rec(obj->uuids);
  }

  BorrowedRecord<std::vector<uint64_t>> stats;
  BorrowedRecord<std::vector<std::string>> ips;
  BorrowedRecord<std::vector<std::string>> cidrs;
  BorrowedRecord<std::vector<std::string>> uuids;
};
