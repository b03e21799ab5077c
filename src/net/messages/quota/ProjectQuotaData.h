// ProjectQuotaData: one directory project quota record as the management
// server lists it -- the project id stamped below the directory, limits and
// use, the directory's entry id and path, and the state of the operation
// that last changed the record.
//
// Record form inside a collection, selected by ProjectQuotaDataForm bits:
// quota_id inode_used inode_limit space_used space_limit (u64 each);
// [bit 0] dir_used file_used; [bit 2] extra_1..extra_3; [bit 4] extra_value
// extra_flag_1 extra_flag_2; cnt time nid (u32 each); [bit 1] op_type
// op_status recursive; [bit 3] extra_value (again, when bit 4 is set too:
// the later copy is the one kept); path (pad 4).
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

// The operation of a quota record write.
struct ProjectQuotaOpType {
  static constexpr uint32_t kAdd = 1;
  static constexpr uint32_t kList = 2;
  static constexpr uint32_t kDelete = 3;
  static constexpr uint32_t kUpdate = 4;
  static constexpr uint32_t kUpgrade = 5;
};

// The status of a quota record: its walk under way (or interrupted), or done.
struct OpStatus {
  static constexpr uint32_t kProcessing = 0;
  static constexpr uint32_t kFinished = 1;
};

// The record layout bits a carrying answer chooses.
struct ProjectQuotaDataForm {
  static constexpr uint32_t kCounts = 0x01;
  static constexpr uint32_t kOpState = 0x02;
  static constexpr uint32_t kExtras = 0x04;
  static constexpr uint32_t kExtraValueLate = 0x08;
  static constexpr uint32_t kExtraValueEarly = 0x10;

  uint32_t bits = kCounts;
};

struct ProjectQuotaData {
  uint64_t quota_id = 0;
  uint64_t inode_used = 0;
  uint64_t inode_limit = 0;
  uint64_t space_used = 0;
  uint64_t space_limit = 0;
  uint64_t dir_used = 0;
  uint64_t file_used = 0;
  // Carried for the server; no work of the agent reads them.
  uint64_t extra_1 = 0;
  uint64_t extra_2 = 0;
  uint64_t extra_3 = 0;
  // The directory's entry id.
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  std::string path;
  uint32_t op_type = 0;
  uint32_t op_status = OpStatus::kProcessing;
  bool recursive = false;
  // Carried for the server; no work of the agent reads them.
  uint64_t extra_value = 0;
  bool extra_flag_1 = false;
  bool extra_flag_2 = false;

  // The five values every form leads with.
  template <typename This, typename Ctx>
  static void EncodeLimits(This obj, Ctx& ctx) {
    ctx % obj->quota_id % obj->inode_used % obj->inode_limit % obj->space_used % obj->space_limit;
  }
  template <typename This, typename Ctx>
  static void EncodeExtras(This obj, Ctx& ctx) {
    ctx % obj->extra_1 % obj->extra_2 % obj->extra_3;
  }
  template <typename This, typename Ctx>
  static void EncodeExtraValue(This obj, Ctx& ctx) {
    ctx % obj->extra_value % obj->extra_flag_1 % obj->extra_flag_2;
  }
  template <typename This, typename Ctx>
  static void EncodeOpState(This obj, Ctx& ctx) {
    ctx % obj->op_type % obj->op_status % obj->recursive;
  }

  template <typename This, typename Ctx>
  static void EncodeFmt(ProjectQuotaDataForm form, This obj, Ctx& ctx) {
    EncodeLimits(obj, ctx);
    if (form.bits & ProjectQuotaDataForm::kCounts) ctx % obj->dir_used % obj->file_used;
    if (form.bits & ProjectQuotaDataForm::kExtras) EncodeExtras(obj, ctx);
    if (form.bits & ProjectQuotaDataForm::kExtraValueEarly) EncodeExtraValue(obj, ctx);
    ctx % obj->cnt % obj->time % obj->nid;
    if (form.bits & ProjectQuotaDataForm::kOpState) EncodeOpState(obj, ctx);
    if (form.bits & ProjectQuotaDataForm::kExtraValueLate) ctx % obj->extra_value;
    ctx % Pad4(obj->path);
  }
};
