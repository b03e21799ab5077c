// Stamping a quota's project id on one entry: SetProjectIDMsg asks the
// metadata server that owns the entry, SetProjectIDRespMsg reports the
// outcome for the entry's inode and for its chunk files apart.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/MirroredMessageBase.h"
#include "net/msg/NetMessageEncDec.h"

// The agent sets no feature flags; kExtension and kSecondEntry add fields
// the metadata servers exchange among themselves. The builder points
// entry.ref at the entry's record; a decoded request holds it in entry.own.
class SetProjectIDMsg : public MirroredMessageBase<SetProjectIDMsg> {
 public:
  static constexpr uint16_t kType = 2173;
  static constexpr uint16_t kExtension = 0x1;
  static constexpr uint16_t kSecondEntry = 0x2;
  // ext_flags bit: three more texts and ext_value follow.
  static constexpr uint32_t kExtFlagMoreTexts = 0x10000;

  SetProjectIDMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return kExtension | kSecondEntry; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->entry % obj->project_id % obj->old_project_id % NoPad(obj->name) % obj->entry_type %
        NoPad(obj->entry_id) % obj->ignore_existing;
    if (obj->feature_flags & kExtension) {
      ctx % obj->ext_flags % NoPad(obj->ext_text1) % obj->ext_has_text2;
      if (obj->ext_has_text2) ctx % NoPad(obj->ext_text2);
      if (obj->ext_flags & kExtFlagMoreTexts)
        ctx % NoPad(obj->ext_text3) % NoPad(obj->ext_text4) % NoPad(obj->ext_text5) % obj->ext_value;
    }
    if (obj->feature_flags & kSecondEntry) ctx % obj->second_entry % obj->second_flag;
  }

  BorrowedRecord<EntryInfo> entry;
  uint64_t project_id = 0;
  // 0 from the add and update works; the removed quota's id from the delete
  // works.
  uint64_t old_project_id = 0;
  // The last component of the entry's path.
  std::string name;
  // The entry type in EntryInfo's numbering; it travels as one byte.
  uint8_t entry_type = static_cast<uint8_t>(EntryInfo::kTypeDirectory);
  std::string entry_id;
  bool ignore_existing = false;
  uint32_t ext_flags = 0;
  std::string ext_text1;
  bool ext_has_text2 = false;
  std::string ext_text2;
  std::string ext_text3;
  std::string ext_text4;
  std::string ext_text5;
  int32_t ext_value = 0;
  BorrowedRecord<EntryInfo> second_entry;
  bool second_flag = false;
};

class SetProjectIDRespMsg : public NetMessageEncDec<SetProjectIDRespMsg> {
 public:
  static constexpr uint16_t kType = 2174;
  static constexpr uint16_t kWithEntry = 0x2;

  SetProjectIDRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithEntry; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->chunk_result;
    if (obj->feature_flags & kWithEntry) ctx % obj->entry;
  }

  // LormErr of setting the id on the entry's inode.
  int32_t result = 0;
  // LormErr of setting it on the entry's chunk files.
  int32_t chunk_result = 0;
  BorrowedRecord<EntryInfo> entry;
};
