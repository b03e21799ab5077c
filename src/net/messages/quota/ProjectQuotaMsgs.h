// The project quota record requests and their answers, all exchanged with
// the master management server: storing or changing a record
// (AddProjectQuotaInfoMsg, answered by AddProjectQuotaInfoRespMsg), listing
// records (ListProjectQuotaInfoMsg, answered by ListProjectQuotaInfoRespMsg)
// and removing one (DeleteProjectQuotaInfoMsg, answered by the result-only
// DeleteProjectQuotaInfoRespMsg). A directory is named by its entry id in
// three parts (cnt, time, nid) and its path.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "net/messages/quota/ProjectQuotaData.h"
#include "net/msg/NetMessageEncDec.h"

// The feature flags change nothing in the payload: the quota works set
// kSpaceLimit when the request names a space limit and kApplyLimits when
// its limits are applied.
class AddProjectQuotaInfoMsg : public NetMessageEncDec<AddProjectQuotaInfoMsg> {
 public:
  static constexpr uint16_t kType = 2121;
  static constexpr uint16_t kSpaceLimit = 0x1;
  static constexpr uint16_t kApplyLimits = 0x2;

  AddProjectQuotaInfoMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kSpaceLimit | kApplyLimits; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->cnt % obj->time % obj->nid % obj->space_limit % obj->inode_limit % obj->op_type % obj->op_status %
        obj->recursive % Pad4(obj->path);
  }

  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  uint64_t space_limit = 0;
  uint64_t inode_limit = 0;
  // ProjectQuotaOpType of the change.
  uint32_t op_type = ProjectQuotaOpType::kAdd;
  // kProcessing while the project ids are being set, kFinished when done.
  uint32_t op_status = OpStatus::kProcessing;
  bool recursive = false;
  std::string path;
};

class AddProjectQuotaInfoRespMsg : public NetMessageEncDec<AddProjectQuotaInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2122;
  // ops_err values: the detail of a refusal.
  static constexpr int32_t kOpsSuccess = 1;
  static constexpr int32_t kOpsBelowUse = 2;
  static constexpr int32_t kOpsAboveParent = 3;
  static constexpr int32_t kOpsBelowChild = 4;
  static constexpr int32_t kOpsNoQuota = 5;

  AddProjectQuotaInfoRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->quota_id % obj->ops_err;
  }

  // LormErr; QuantityExceeded when the maximum number of records is reached.
  int32_t result = 0;
  // On success, the project id to stamp on the tree.
  uint64_t quota_id = 0;
  int32_t ops_err = 0;
};

// The feature flags select the optional parts of the answer and change
// nothing in this payload.
class ListProjectQuotaInfoMsg : public NetMessageEncDec<ListProjectQuotaInfoMsg> {
 public:
  static constexpr uint16_t kType = 2119;
  // query_type values the agent sends.
  static constexpr uint32_t kQueryByEntryId = 0;
  static constexpr uint32_t kQueryAll = 1;
  static constexpr uint32_t kQueryByPath = 2;
  static constexpr uint32_t kQueryOverInodeLimit = 6;

  ListProjectQuotaInfoMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0xF; }
  // "ei=(cnt={} time={} nid={}) query_type={} mnt_path={}".
  std::string ToStr() const override;

  // Query types 2, 3 and 4 name a path.
  static bool NamesPath(uint32_t query_type) { return query_type >= 2 && query_type <= 4; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->query_type;
    if (obj->query_type == kQueryByEntryId) ctx % obj->cnt % obj->time % obj->nid;
    if (NamesPath(obj->query_type)) ctx % NoPad(obj->mnt_path);
  }

  uint32_t query_type = kQueryAll;
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  std::string mnt_path;
};

// Three forms by query_type: 0, one record inline (`quota`, whose optional
// parts follow its path in the order of their feature flags); 5 and 6,
// `project_ids`; any other, two list flags and `quota_list`, whose records
// take the layout bits the feature flags and the query type choose.
class ListProjectQuotaInfoRespMsg : public NetMessageEncDec<ListProjectQuotaInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2120;
  static constexpr uint16_t kWithOpState = 0x1;
  static constexpr uint16_t kWithExtras = 0x2;
  static constexpr uint16_t kWithExtraValue = 0x4;
  static constexpr uint16_t kWithUpperProjectId = 0x8;

  ListProjectQuotaInfoRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0xF; }

  static bool ListsProjectIds(uint32_t query_type) { return query_type == 5 || query_type == 6; }

  // The record layout of quota_list under `feature_flags` and `query_type`.
  static ProjectQuotaDataForm ListForm(uint16_t feature_flags, uint32_t query_type) {
    ProjectQuotaDataForm form;
    form.bits = ProjectQuotaDataForm::kCounts;
    if (feature_flags & kWithOpState) form.bits |= ProjectQuotaDataForm::kOpState;
    if (feature_flags & kWithExtras) form.bits |= ProjectQuotaDataForm::kExtras;
    if (feature_flags & kWithExtraValue) form.bits |= ProjectQuotaDataForm::kExtraValueEarly;
    if (query_type == 3) form.bits |= ProjectQuotaDataForm::kExtraValueLate;
    return form;
  }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->query_type;
    if (obj->query_type == ListProjectQuotaInfoMsg::kQueryByEntryId) {
      auto quota = &obj->quota;
      ProjectQuotaData::EncodeLimits(quota, ctx);
      ctx % quota->dir_used % quota->file_used % quota->cnt % quota->time % quota->nid % Pad4(quota->path);
      if (obj->feature_flags & kWithOpState) ProjectQuotaData::EncodeOpState(quota, ctx);
      if (obj->feature_flags & kWithExtras) ProjectQuotaData::EncodeExtras(quota, ctx);
      if (obj->feature_flags & kWithExtraValue) ProjectQuotaData::EncodeExtraValue(quota, ctx);
      if (obj->feature_flags & kWithUpperProjectId) ctx % obj->upper_project_id;
    } else if (ListsProjectIds(obj->query_type)) {
      ctx % Coll(obj->project_ids);
    } else {
      ctx % obj->list_flag_1 % obj->list_flag_2 %
          CollAs(obj->quota_list, ListForm(obj->feature_flags, obj->query_type));
    }
  }

  uint32_t query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  ProjectQuotaData quota;
  // The project id of the nearest quota above the directory.
  uint64_t upper_project_id = 0;
  std::vector<uint64_t> project_ids;
  // Carried for the server; no work of the agent reads them.
  bool list_flag_1 = false;
  bool list_flag_2 = false;
  std::list<ProjectQuotaData> quota_list;
};

class DeleteProjectQuotaInfoMsg : public NetMessageEncDec<DeleteProjectQuotaInfoMsg> {
 public:
  static constexpr uint16_t kType = 2123;

  DeleteProjectQuotaInfoMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->mode % obj->cnt % obj->time % obj->nid % Pad4(obj->path);
  }

  // Every request the agent builds sends 0.
  int32_t mode = 0;
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  std::string path;
};
