// The node record: the wire form of one cluster node inside the node-list and
// version answers, as a plain record that the node registry converts to and
// from its Node objects; NodeRecordSwitches, the nine switches that choose its
// optional parts; and the codec of a list of records.
//
// Record layout, in order: feature bits (BitStore); name (padded string);
// unless no_nics, the NIC list (u32 count, then NICs in the main format) and,
// with with_sync_nics, the sync NIC list (sync format); version_code (u32);
// version_text (unpadded) with version_info; num_id (u32); udp_port, tcp_port
// (u16); node type (one byte); mount_path, mount_time (unpadded) with
// extra_info; mount_src_path (unpadded), vpc_id (u32), client_uuid (unpadded)
// with ext_info; zero bytes up to a multiple of 8 counted from the record's
// own first byte, so a record is well-formed at any offset.
//
// NIC formats: main = 1 if ipv6, + 2 if nic_state, + 8 if nic_trailer, + 4 if
// marker_nic_layout; sync = 1 + 2 if nic_state + 8 if nic_trailer (sync NICs
// are never filtered). The main list's count is the number of NICs the NIC
// codec really wrote: without ipv6 the legacy layout writes only IPv4 NICs.
//
// A record read without with_sync_nics (or with no_nics) has an empty
// sync_nics: the node built from it lets its sync pool use the NIC list. The
// type byte is read as signed, so 0xFF becomes -1; values outside the node
// types, duplicate names and id 0 are passed on as they come.
//
// The record is a template over the NIC type and its format word; the NIC
// lists are written through NicListAs(list, Fmt{bits}), the NIC list field of
// net/sock/NicAddressWire.h. The node registry instantiates
// BasicNodeRecord<NicAddress, NicAddressFormat>.
//
// Threading: plain values and stateless functions; the owner serialises
// access to a record, and keeps its NIC lists unchanged while it is encoded.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "net/msg/BitStore.h"
#include "net/msg/Fields.h"
#include "net/sock/NicAddressWire.h"

struct NodeRecordSwitches {
  bool marker_nic_layout = false;
  bool ipv6 = false;
  bool with_sync_nics = false;
  bool version_info = false;
  bool extra_info = false;
  bool no_nics = false;
  bool nic_state = false;
  bool nic_trailer = false;
  bool ext_info = false;

  // NIC layout bits.
  static constexpr uint32_t kNicMark = 0x1;
  static constexpr uint32_t kNicState = 0x2;
  static constexpr uint32_t kNicMarker = 0x4;
  static constexpr uint32_t kNicTrailer = 0x8;

  constexpr uint32_t NicFormat() const {
    return (ipv6 ? kNicMark : 0) | SharedNicBits() | (marker_nic_layout ? kNicMarker : 0);
  }
  constexpr uint32_t SyncNicFormat() const { return kNicMark | SharedNicBits(); }

  // The switches of the node-list answer's records, from its feature flags
  // (0x8 and 0x10 belong to that answer's own payload).
  static constexpr NodeRecordSwitches ForNodeList(uint16_t feature_flags) {
    NodeRecordSwitches s;
    s.ipv6 = feature_flags & 0x001;
    s.with_sync_nics = feature_flags & 0x002;
    s.version_info = feature_flags & 0x004;
    s.no_nics = feature_flags & 0x020;
    s.extra_info = feature_flags & 0x040;
    s.nic_state = feature_flags & 0x080;
    s.nic_trailer = feature_flags & 0x100;
    s.ext_info = feature_flags & 0x200;
    return s;
  }
  // The switches of the version answer's records: only the first three bits
  // select anything.
  static constexpr NodeRecordSwitches ForVersionList(uint16_t feature_flags) {
    NodeRecordSwitches s;
    s.ipv6 = feature_flags & 0x1;
    s.with_sync_nics = feature_flags & 0x2;
    s.version_info = feature_flags & 0x4;
    return s;
  }

 private:
  constexpr uint32_t SharedNicBits() const { return (nic_state ? kNicState : 0) | (nic_trailer ? kNicTrailer : 0); }
};

template <typename Nic, typename Fmt>
struct BasicNodeRecord {
  BitStore feature_bits;
  std::string name;
  std::list<Nic> nics;
  std::list<Nic> sync_nics;
  uint32_t version_code = 0;
  std::string version_text;
  uint32_t num_id = 0;
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
  // The type byte read as signed and widened: 0xFF reads as -1.
  int32_t node_type = 0;
  std::string mount_path;
  std::string mount_time;
  std::string mount_src_path;
  uint32_t vpc_id = 0;
  std::string client_uuid;

  template <typename This, typename Ctx>
  static void EncodeFmt(const NodeRecordSwitches& sw, This obj, Ctx& ctx) {
    PadFieldTo<Ctx> pad(ctx, 8);
    ctx % obj->feature_bits % Pad4(obj->name);
    if (!sw.no_nics) {
      ctx % NicListAs(obj->nics, Fmt{sw.NicFormat()});
      if (sw.with_sync_nics) ctx % NicListAs(obj->sync_nics, Fmt{sw.SyncNicFormat()});
    }
    ctx % obj->version_code;
    if (sw.version_info) ctx % NoPad(obj->version_text);
    ctx % obj->num_id % obj->udp_port % obj->tcp_port;
    TypeByte(ctx, obj->node_type);
    if (sw.extra_info) ctx % NoPad(obj->mount_path) % NoPad(obj->mount_time);
    if (sw.ext_info) ctx % NoPad(obj->mount_src_path) % obj->vpc_id % NoPad(obj->client_uuid);
  }

 private:
  static void TypeByte(Encoder& enc, int32_t type) { enc.Put(static_cast<uint8_t>(type)); }
  static void TypeByte(Decoder& dec, int32_t& type) {
    int8_t byte = 0;
    dec.Get(byte);
    type = byte;
  }
  template <typename Ctx, typename T>
  static void TypeByte(Ctx& ctx, T& type) {
    ctx % type;
  }
};

// Writes a list of records: u32 count, u32 0, then each record.
template <typename Record>
void EncodeNodeRecords(Encoder& enc, const std::vector<Record>& records, const NodeRecordSwitches& sw) {
  enc.Put(static_cast<uint32_t>(records.size()));
  enc.Put(uint32_t{0});
  for (const Record& record : records) Record::EncodeFmt(sw, &record, enc);
}

// Reads a list of records into `records`. A list head that is cut short
// leaves `records` as it was; otherwise it is emptied and refilled with the
// whole records that precede the first broken one, and the decoder stays
// failed. The count is not trusted: every record takes at least its 16 bytes
// of feature bits, so a count beyond the payload ends at the first record
// that fails.
template <typename Record>
Decoder& DecodeNodeRecords(Decoder& dec, std::vector<Record>& records, const NodeRecordSwitches& sw) {
  uint32_t count = 0;
  uint32_t reserved = 0;
  dec % count % reserved;
  if (dec.Failed()) return dec;
  records.clear();
  while (records.size() < count) {
    Record record;
    Record::EncodeFmt(sw, &record, dec);
    if (dec.Failed()) break;
    records.push_back(std::move(record));
  }
  return dec;
}
