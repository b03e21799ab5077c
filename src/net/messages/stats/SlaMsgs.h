// Service-level figures per directory: the agent's SLA request to the
// clients (GetSlaInfoMsg, a datagram), the clients' answers to the agent's
// SLA request (GetSlaInfoRespMsg, one SlaData record per directory a client
// reports; the agent's handler class, GetSlaInfoRespMsgEx, lives beside the
// SLA requestor it feeds), and the figures the master management server
// keeps (GetSlaDataMsg, answered by GetSlaDataRespMsg with QosSlaRecord
// records).
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include "net/msg/AcknowledgeableMsg.h"
#include "net/msg/NetMessageEncDec.h"

// One directory's figures from one client. The three entry-id words are not
// summed over clients; every other figure is.
struct SlaData {
  static constexpr size_t kTable12Entries = 10;
  static constexpr size_t kTable34Entries = 9;
  // The two counters of one table entry.
  using Counters = std::array<uint64_t, 2>;

  uint32_t entry_id_first = 0;
  uint32_t entry_id_last = 0;
  uint32_t entry_id_middle = 0;
  uint64_t total_rb = 0;
  uint64_t total_wb = 0;
  uint64_t total_rs = 0;
  uint64_t total_ws = 0;
  uint64_t rbps = 0;
  uint64_t wbps = 0;
  uint64_t riops = 0;
  uint64_t wiops = 0;
  std::array<Counters, kTable12Entries> table1{};
  std::array<Counters, kTable12Entries> table2{};
  std::array<Counters, kTable34Entries> table3{};
  std::array<Counters, kTable34Entries> table4{};
  std::string path;

  // 684 bytes, then the path: the tables interleave entry by entry.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->entry_id_first % obj->entry_id_last % obj->entry_id_middle % obj->total_rb % obj->total_wb %
        obj->total_rs % obj->total_ws % obj->rbps % obj->wbps % obj->riops % obj->wiops;
    for (size_t i = 0; i < kTable12Entries; ++i)
      ctx % obj->table1[i][0] % obj->table1[i][1] % obj->table2[i][0] % obj->table2[i][1];
    for (size_t i = 0; i < kTable34Entries; ++i)
      ctx % obj->table3[i][0] % obj->table3[i][1] % obj->table4[i][0] % obj->table4[i][1];
    ctx % Pad4(obj->path);
  }

  bool operator==(const SlaData& other) const = default;
};

// Asks a client for the figures of its directories. Payload: the whole-list
// flag, then, only when it is 0, three selector values; no compatibility
// word whatever the header says, and no acknowledgement id on the wire.
class GetSlaInfoMsg : public AcknowledgeableMsgEncDec<GetSlaInfoMsg> {
 public:
  static constexpr uint16_t kType = 2133;

  GetSlaInfoMsg() : AcknowledgeableMsgEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->whole_list;
    if (obj->whole_list == 0) ctx % obj->selector_1 % obj->selector_2 % obj->selector_3;
  }

  // The selector values a shorter payload lacks read as 0.
  bool DecodePayload(const char* buf, size_t len) override {
    whole_list = selector_1 = selector_2 = selector_3 = 0;
    if (len < 4) return false;
    uint32_t* fields[] = {&whole_list, &selector_1, &selector_2, &selector_3};
    for (size_t i = 0; i < 4 && (i + 1) * 4 <= len; ++i) {
      uint32_t word = 0;
      std::memcpy(&word, buf + i * 4, 4);
      *fields[i] = wire::ToLittle(word);
      if (i == 0 && whole_list != 0) return true;
    }
    return len >= 16;
  }

  // Non-zero: the figures of every directory (what the agent asks).
  uint32_t whole_list = 1;
  uint32_t selector_1 = 0;
  uint32_t selector_2 = 0;
  uint32_t selector_3 = 0;
};

class GetSlaInfoRespMsg : public NetMessageEncDec<GetSlaInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2134;

  GetSlaInfoRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->word % Coll(obj->records);
  }

  // Written by the client, read by nobody.
  uint32_t word = 0;
  std::list<SlaData> records;
};

class GetSlaDataMsg : public NetMessageEncDec<GetSlaDataMsg> {
 public:
  static constexpr uint16_t kType = 6009;
  // Figures of every directory; entry_id is then empty.
  static constexpr uint16_t kAllDirs = 0x1;

  GetSlaDataMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kAllDirs; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->entry_id);
  }

  // The directory's entry id, unless kAllDirs.
  std::string entry_id;
};

// The figures the management server keeps for one directory.
struct QosSlaRecord {
  // The directory's entry information as text.
  std::string entry_info;
  std::string path;
  uint64_t read_bytes_ps = 0;
  uint64_t write_bytes_ps = 0;
  uint64_t total_bytes_ps = 0;
  uint64_t read_times_ps = 0;
  uint64_t write_times_ps = 0;
  uint64_t total_times_ps = 0;
  uint64_t mds_ops = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->entry_info) % NoPad(obj->path) % obj->read_bytes_ps % obj->write_bytes_ps % obj->total_bytes_ps %
        obj->read_times_ps % obj->write_times_ps % obj->total_times_ps % obj->mds_ops;
  }
};

class GetSlaDataRespMsg : public NetMessageEncDec<GetSlaDataRespMsg> {
 public:
  static constexpr uint16_t kType = 6010;

  GetSlaDataRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % Coll(obj->records);
  }

  // LormErr of the server; non-zero: no figures for the path.
  int32_t result = 0;
  std::list<QosSlaRecord> records;
};
