// The bucket-link file requests to a metadata server: drop a file's clean
// local data, or ask whether the file is in use (BucketLinkFileOpMsg, naming
// the file by its parent directory and its name), and the answer
// (BucketLinkFileOpRespMsg: a result and, with RofFile, the file's own
// EntryInfo, whose owner is then asked again).
//
// The EntryInfo members are BorrowedRecords
// (net/messages/records/BorrowedRecord.h): a sender points them at its own
// records.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/NetMessageEncDec.h"

namespace s3link {

class BucketLinkFileOpMsg : public NetMessageEncDec<BucketLinkFileOpMsg> {
 public:
  static constexpr uint16_t kType = 2189;
  // op values.
  static constexpr uint32_t kDropFileData = 1;
  static constexpr uint32_t kCheckFileUnused = 2;
  // The file's own EntryInfo follows the parent's (the second attempt).
  static constexpr uint16_t kWithFileInfo = 0x1;

  BucketLinkFileOpMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithFileInfo; }
  // "(pei={} f={})": the parent's EntryInfo and the name.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->redirected % Pad4(obj->name) % Rec(obj->parent_info);
    if (obj->feature_flags & kWithFileInfo) ctx % Rec(obj->file_info);
  }

  uint32_t op = 0;
  std::string name;
  BorrowedRecord<EntryInfo> parent_info;
  // Carried only under kWithFileInfo.
  BorrowedRecord<EntryInfo> file_info;
  // True only in the second attempt of kCheckFileUnused.
  bool redirected = false;
};

class BucketLinkFileOpRespMsg : public NetMessageEncDec<BucketLinkFileOpRespMsg> {
 public:
  static constexpr uint16_t kType = 2190;
  static constexpr uint16_t kWithEntryInfo = 0x1;

  BucketLinkFileOpRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithEntryInfo; }
  // "(err={} msg={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->feature_flags & kWithEntryInfo) ctx % Rec(obj->entry_info);
  }

  // LormErr of the operation.
  int32_t result = 0;
  // Not on the wire: empty in every received answer.
  std::string message_text;
  // entry_info.ref is null unless the answer carried the record.
  BorrowedRecord<EntryInfo> entry_info;
};

}  // namespace s3link
