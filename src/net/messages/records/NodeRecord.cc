#include "net/messages/records/NodeRecord.h"

void EncodeNodeRecords(Encoder& enc, const std::vector<NodeRecord>& records, const NodeRecordSwitches& sw) {
  enc.Put(static_cast<uint32_t>(records.size()));
  enc.Put(uint32_t{0});
  for (const NodeRecord& record : records) NodeRecord::EncodeFmt(sw, &record, enc);
}

Decoder& DecodeNodeRecords(Decoder& dec, std::vector<NodeRecord>& records, const NodeRecordSwitches& sw) {
  uint32_t count = 0;
  uint32_t reserved = 0;
  dec % count % reserved;
  if (dec.Failed()) return dec;
  records.clear();
  // Every record takes at least its 16 bytes of feature bits, so a count
  // beyond the payload ends at the first record that fails.
  while (records.size() < count) {
    NodeRecord record;
    NodeRecord::EncodeFmt(sw, &record, dec);
    if (dec.Failed()) break;
    records.push_back(std::move(record));
  }
  return dec;
}
