// Samples shared by the bucket-link message tests: an EntryInfo with its
// bytes, and the bytes of any record written alone.
#pragma once

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/RecordCarrier.h"

// Type 2, flags 0, parent id "p", id "e", name "f", owner 3.
inline EntryInfo SampleEntry() {
  EntryInfo e;
  e.entry_type = EntryInfo::kTypeRegular;
  e.parent_entry_id = "p";
  e.entry_id = "e";
  e.file_name = "f";
  e.owner_id = 3;
  return e;
}
// Its 38 bytes: the ids padded to 8 bytes each, two reserved bytes.
inline const std::string kSampleEntryHex =
    "02000000 00000000 01000000 7000 0000 01000000 6500 0000 01000000 6600 0000 03000000 0000 ";

// The hex of `record` as its own field list writes it.
template <typename R>
std::string RecordHex(const R& record) {
  return PayloadHex(RecordCarrierMsg<R>(record));
}
