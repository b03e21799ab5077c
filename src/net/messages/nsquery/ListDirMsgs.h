// The directory listing request and its answer: ListDirFromOffsetMsg reads
// one page of a directory's entries from the directory's owner metadata
// node, ListDirFromOffsetRespMsg carries the page back.
//
// Paging runs on an opaque server offset: the first request sends 0, each
// answer gives the offset of the next page in new_server_offset, and a page
// with fewer entries than max_count ends the listing.
//
// The answer's per-entry lists are parallel: element i of each describes the
// same entry. A decoded answer whose lists disagree in length is rejected
// (the sanity check below), so a reader may index them together.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/msg/NetMessageEncDec.h"

class ListDirFromOffsetMsg : public NetMessageEncDec<ListDirFromOffsetMsg> {
 public:
  static constexpr uint16_t kType = 2029;
  // Adds nothing to the request; the answer then carries owner ids and entry
  // feature flags.
  static constexpr uint16_t kWithOwners = 0x01;
  // The filter mode and flag follow; the answer then carries the per-entry
  // values.
  static constexpr uint16_t kWithFilter = 0x02;
  // The filter value, hot size and cold time follow.
  static constexpr uint16_t kWithFilterValues = 0x04;
  // Two extra values follow; the agent never sets it.
  static constexpr uint16_t kWithExtraValues = 0x08;
  // The file event follows last; the agent never sets it.
  static constexpr uint16_t kWithFileEvent = 0x10;

  ListDirFromOffsetMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x1F; }
  // "filename={} eid={} peid={} fileevent={} off={} max={} hotsize={}
  // cold={}", the file event whatever the flags.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->server_offset % obj->max_count % obj->entry_info % obj->base_option;
    if (flags & kWithFilter) ctx % obj->filter_mode % obj->filter_flag;
    if (flags & kWithFilterValues) ctx % obj->filter_value % obj->hot_size % obj->cold;
    if (flags & kWithExtraValues) ctx % obj->extra_value_1 % obj->extra_value_2;
    if (flags & kWithFileEvent) ctx % obj->file_event;
  }

  // The directory to list: the builder's own record for sending.
  BorrowedRecord<EntryInfo> entry_info;
  FileEvent file_event;
  // 0 for the first page, then the previous answer's new_server_offset.
  int64_t server_offset = 0;
  uint32_t max_count = 0;
  // The option byte every builder sends as 1.
  uint8_t base_option = 1;
  // One byte on the wire.
  uint8_t filter_mode = 0;
  bool filter_flag = false;
  uint64_t filter_value = 0;
  int64_t hot_size = -1;
  int32_t cold = -1;
  uint64_t extra_value_1 = 0;
  uint64_t extra_value_2 = 0;
};

class ListDirFromOffsetRespMsg : public NetMessageEncDec<ListDirFromOffsetRespMsg> {
 public:
  static constexpr uint16_t kType = 2030;
  // owner_ids and entry_feature_flags are present.
  static constexpr uint16_t kWithOwners = 0x01;
  // entry_values and entry_signed_values are present.
  static constexpr uint16_t kWithValues = 0x02;

  ListDirFromOffsetRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3; }

  // Decodes the rows, then runs SanityCheck: an answer whose lists disagree
  // fails to decode.
  bool DecodePayload(const char* buf, size_t len) override;

  // True when names, entry_ids and server_offsets -- and, under kWithOwners,
  // owner_ids and entry_feature_flags -- hold as many elements as
  // entry_types. The per-entry values take no part. On failure logs "Sanity
  // check failed" (WARN) and the current thread's backtrace.
  bool SanityCheck() const;

  // The number of entries in the page.
  size_t EntryCount() const { return entry_types.size(); }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->new_server_offset % Coll(obj->server_offsets) % obj->result % Coll(obj->entry_types) %
        obj->entry_ids % obj->names;
    if (flags & kWithOwners) ctx % Coll(obj->owner_ids) % Coll(obj->entry_feature_flags);
    if (flags & kWithValues) ctx % Coll(obj->entry_values) % Coll(obj->entry_signed_values);
  }

  int32_t result = 0;
  int64_t new_server_offset = 0;
  std::vector<std::string> names;
  // EntryInfo entry_type numbers.
  std::vector<uint8_t> entry_types;
  std::vector<std::string> entry_ids;
  // The low 32 bits are the EntryInfo owner_id.
  std::vector<int64_t> owner_ids;
  // The low 32 bits are the EntryInfo feature_flags.
  std::vector<int64_t> entry_feature_flags;
  std::vector<int64_t> server_offsets;
  // Passed through to the directory scan's caller; set by the server.
  std::vector<uint32_t> entry_values;
  std::vector<int32_t> entry_signed_values;
};
