// The servers' answers to the agent's statistics requests: the metadata
// server's identity, NICs, figures and load samples (RequestMetaDataRespMsg,
// answering RequestMdsDataMsg 6003), the storage server's, with its targets
// (RequestStorageDataRespMsg, answering 6004), and the load samples of one
// client network (GetHighResStatsRespMsg, answering 2051).
//
// The requests: GetHighResStatsMsg 2051 asks for the samples since a time,
// for one client network when feature flag kWithCidr is set; its twins
// RequestMdsDataMsg 6003 and RequestOssDataMsg 6004 carry the same fields
// and ask for the node answers above.
//
// Load samples are HighResolutionStats (common/threading), 52 bytes each on
// the wire, in counted lists. NIC lists take the IPv6-capable layout under
// feature flag kIpv6Nics, else the legacy layout of IPv4 NICs only.
//
// The lists are BorrowedRecords (net/messages/records/BorrowedRecord.h): a
// sender points them at its own lists; decoding fills the owned ones.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/threading/HighResolutionStats.h"
#include "net/messages/nodes/NicFields.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/msg/NetMessageEncDec.h"
#include "net/sock/NicAddressWire.h"

// The wire form of one load sample: time (ms since the epoch), busy workers,
// queued requests, bytes written and read per second, two further counters,
// work requests per second.
struct HighResStatsCodec {
  template <typename This, typename Ctx>
  static void Encode(This s, Ctx& ctx) {
    ctx % s->stats_time % s->busy_workers % s->queued_requests % s->bytes_written % s->bytes_read % s->counter3 %
        s->counter4 % s->work_requests;
  }
};
// A sample is a field of every field context.
template <typename Ctx>
Ctx& operator%(Ctx& ctx, const HighResolutionStats& sample) {
  HighResStatsCodec::Encode(&sample, ctx);
  return ctx;
}
template <typename Ctx>
Ctx& operator%(Ctx& ctx, HighResolutionStats& sample) {
  HighResStatsCodec::Encode(&sample, ctx);
  return ctx;
}

using HighResStatsSamples = std::list<HighResolutionStats>;

// One storage target of a storage server, copied unchanged from the server.
struct OsdTargetInfo {
  uint16_t osd_id = 0;
  std::string text;
  // Capacity figures (bytes and inodes) in the server's order.
  uint64_t capacity_1 = 0;
  uint64_t capacity_2 = 0;
  uint64_t capacity_3 = 0;
  uint64_t capacity_4 = 0;
  uint8_t state = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->osd_id % Pad4(obj->text) % obj->capacity_1 % obj->capacity_2 % obj->capacity_3 % obj->capacity_4 %
        obj->state;
  }
};

class GetHighResStatsMsg : public NetMessageEncDec<GetHighResStatsMsg> {
 public:
  static constexpr uint16_t kType = 2051;
  // The CIDR text follows the since time.
  static constexpr uint16_t kWithCidr = 0x1;

  GetHighResStatsMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithCidr; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->since_ms;
    if (obj->feature_flags & kWithCidr) ctx % NoPad(obj->cidr);
  }

  // A refused payload leaves no partial text behind.
  bool DecodePayload(const char* buf, size_t len) override {
    if (NetMessageEncDec::DecodePayload(buf, len) && len > 0) return true;
    cidr.clear();
    return false;
  }

  // Wall-clock milliseconds: the samples taken after it are asked for.
  int64_t since_ms = 0;
  // The client network the samples are asked for; empty for all.
  std::string cidr;

 protected:
  // For the twins, which differ in the type only.
  explicit GetHighResStatsMsg(uint16_t type) : NetMessageEncDec(type) {}
};

class RequestMdsDataMsg : public GetHighResStatsMsg {
 public:
  static constexpr uint16_t kType = 6003;
  RequestMdsDataMsg() : GetHighResStatsMsg(kType) {}
};

class RequestOssDataMsg : public GetHighResStatsMsg {
 public:
  static constexpr uint16_t kType = 6004;
  RequestOssDataMsg() : GetHighResStatsMsg(kType) {}
};

// What both node answers start with: the server's string id, its numeric id
// and its NICs, in the layout kIpv6Nics selects.
template <typename T>
class ServerDataRespMsg : public NetMessageEncDec<T> {
 public:
  static constexpr uint16_t kIpv6Nics = 0x1;

  explicit ServerDataRespMsg(uint16_t type) : NetMessageEncDec<T>(type) {}

  uint16_t GetFeatureMask() const override { return kIpv6Nics; }

  template <typename This, typename Ctx>
  static void EncodeHead(This obj, Ctx& ctx) {
    ctx % NoPad(obj->node_id) % obj->node_num_id;
    if constexpr (wire::kCodesNicLists<Ctx>)
      ctx % NicListAs(obj->nic_list, NicAddressFormat{(obj->feature_flags & kIpv6Nics) ? NicAddressFormat::kMark : 0u});
  }

  std::string node_id;
  uint32_t node_num_id = 0;
  NicAddressList nic_list;
};

class RequestMetaDataRespMsg : public ServerDataRespMsg<RequestMetaDataRespMsg> {
 public:
  static constexpr uint16_t kType = 6005;

  RequestMetaDataRespMsg() : ServerDataRespMsg(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    EncodeHead(obj, ctx);
    ctx % obj->node_flag % obj->node_figure_1 % obj->node_figure_2 % obj->session_count % obj->disk_space_total %
        obj->disk_space_free % obj->inodes_total % obj->inodes_free % Counted(Rec(obj->samples));
  }

  bool node_flag = false;
  // Kept with the node's statistics; 0 when the node stops answering.
  uint32_t node_figure_1 = 0;
  uint32_t node_figure_2 = 0;
  uint32_t session_count = 0;
  uint64_t disk_space_total = 0;
  uint64_t disk_space_free = 0;
  uint64_t inodes_total = 0;
  uint64_t inodes_free = 0;
  BorrowedRecord<HighResStatsSamples> samples;
};

class RequestStorageDataRespMsg : public ServerDataRespMsg<RequestStorageDataRespMsg> {
 public:
  static constexpr uint16_t kType = 6006;

  RequestStorageDataRespMsg() : ServerDataRespMsg(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    EncodeHead(obj, ctx);
    ctx % obj->node_figure_1 % obj->node_figure_2 % obj->disk_space_total % obj->disk_space_free % obj->further_figure %
        Counted(Rec(obj->samples)) % Counted(Rec(obj->targets));
  }

  // Kept with the node's statistics; 0 when the node stops answering.
  uint32_t node_figure_1 = 0;
  uint32_t node_figure_2 = 0;
  uint64_t disk_space_total = 0;
  uint64_t disk_space_free = 0;
  // Decoded, not used.
  uint32_t further_figure = 0;
  BorrowedRecord<HighResStatsSamples> samples;
  BorrowedRecord<std::list<OsdTargetInfo>> targets;
};

class GetHighResStatsRespMsg : public NetMessageEncDec<GetHighResStatsRespMsg> {
 public:
  static constexpr uint16_t kType = 2052;
  // Lists 1 to 3 follow list 0.
  static constexpr uint16_t kWithLists = 0x1;
  // Lists 1 to 3 (again, when kWithLists is set too) and list 4 follow; the
  // second copy replaces the first.
  static constexpr uint16_t kWithMoreLists = 0x2;
  static constexpr uint16_t kWithFigure = 0x4;
  static constexpr size_t kListCount = 5;

  GetHighResStatsRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x7; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Counted(Rec(obj->lists[0]));
    if (obj->feature_flags & kWithLists)
      ctx % Counted(Rec(obj->lists[1])) % Counted(Rec(obj->lists[2])) % Counted(Rec(obj->lists[3]));
    if (obj->feature_flags & kWithMoreLists)
      ctx % Counted(Rec(obj->lists[1])) % Counted(Rec(obj->lists[2])) % Counted(Rec(obj->lists[3])) %
          Counted(Rec(obj->lists[4]));
    if (obj->feature_flags & kWithFigure) ctx % obj->figure;
  }

  // List 0: the samples of the CIDR the request named; the others are kept
  // but not read.
  BorrowedRecord<HighResStatsSamples> lists[kListCount];
  uint32_t figure = 0;
};
