/*
 * Answers one entry query in two stages that fill two halves of the response. Run resolves the
 * path to an entry and its owner node and writes meta_info from those alone; GetAndPrintEntryInfo
 * then sends that same entry to the owner and hands the reply to FillDataInfo for data_info. A
 * failure in the second stage leaves meta_info filled, and a failing step writes the result before
 * it returns.
 */
#include "namespace/GetEntryWork.h"

#include <fmt/format.h>

#include "clustermap/StripePattern.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/ManageHelper.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

const char* GetEntryWork::DataLocationToStr(uint32_t location) {
  switch (location) {
    case GetEntryInfoRespMsg::kLocal:
      return "Local";
    case GetEntryInfoRespMsg::kS3:
      return "S3";
    case GetEntryInfoRespMsg::kMixed:
      return "Mixed";
    case GetEntryInfoRespMsg::kLocalUnlinked:
      return "LocalUnlinked";
    default:
      return "Invalid";
  }
}

void GetEntryWork::FillDataInfo(const GetEntryInfoRespMsg& answer, PaskAgent::DataInfo* data) {
  data->set_data_location(DataLocationToStr(answer.data_location));
  data->set_tiering_id(answer.tiering_id);
  data->set_bucket_link_id(answer.bucket_link_id);
  data->set_project_id(static_cast<uint32_t>(answer.project_id));
  const StripePattern* pattern = answer.pattern.Get();
  // Without a pattern the four fields above are all that is filled; the layout fields stay as they
  // were.
  if (!pattern) return;
  data->set_redundancy(pattern->TypeToStr());
  data->set_stripe_size(std::to_string(pattern->chunk_size()));
  const std::vector<uint16_t>& osds = pattern->ImmutableStripeOsds();
  if (osds.empty()) {
    data->set_stripe_count(std::to_string(pattern->default_nr_osds()));
  } else {
    // Assigned OSDs over the default number: OSDs 3 and 7 with a default of 4 give "2/4" and the
    // placement "[3,7]". With none assigned the count is just "4" and no placement is set.
    data->set_stripe_count(fmt::format("{}/{}", osds.size(), pattern->default_nr_osds()));
    // The ids are separated by "," so that the list reads back unambiguously.
    data->set_placement(fmt::format("[{}]", fmt::join(osds, ",")));
  }
  // Null for other pattern kinds, which leaves ec_pattern and block_size untouched; 4 data and 2
  // parity blocks read "4,2".
  if (const auto* ec = dynamic_cast<const ECPattern*>(pattern)) {
    data->set_ec_pattern(fmt::format("{},{}", ec->ec_data_blocks, ec->ec_parity_blocks));
    data->set_block_size(ec->ec_block_size);
  }
}

void GetEntryWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request get entry, path={}", path_);
  PaskAgent::MetaInfo* meta = response_->mutable_meta_info();
  // Creates the submessage at once, so that it is present in the answer even when a later step
  // returns early.
  response_->mutable_data_info();
  PaskAgent::ResMes* result = response_->mutable_result();
  if (!path_given_) {
    LOG(GENERAL, WARN, "No path specified");
    SetResult(result, LormErr_InvalidArgument, "No path specified");
    return;
  }
  env_.InitCommon();

  Path path(path_);
  EntryInfo entry;
  NodeRef owner;
  // A lookup that succeeds without an owner is refused as well, since owner is dereferenced below.
  // Whatever the lookup's error, the caller reads InvalidArgument.
  if (ManageHelper::GetEntryAndOwnerFromPath(path, use_absolute_path_, false, *env_.meta_nodes, *env_.meta_mirror,
                                             entry, owner, env_.client_mount) != LormErr_OK ||
      !owner) {
    LOG(GENERAL, WARN, "Failed to get entry and owner info for the path. path={}, err={}", path_,
        LormErrToStr(LormErr_InvalidArgument));
    SetResult(result, LormErr_InvalidArgument,
              fmt::format("Failed to get entry and owner info for the path={}", path_));
    return;
  }

  meta->set_eid(entry.entry_id);
  meta->set_peid(entry.parent_entry_id);
  if (entry.IsMirrored()) {
    meta->set_redundancy("Mirror");
    meta->set_group_id(std::to_string(entry.owner_id));
  } else {
    meta->set_redundancy("Raid0");
  }
  meta->set_node_id(owner->ToStr());

  // The request refers to this very entry, so the flag has to match the path kind before the call
  // below; it is set or cleared outright, whatever the lookup left there.
  if (use_absolute_path_) {
    entry.feature_flags &= ~EntryInfo::kFlagU;
  } else {
    entry.feature_flags |= EntryInfo::kFlagU;
  }
  if (!GetAndPrintEntryInfo(*owner, &entry)) return;
  LOG(GENERAL, DBG, "Get the path's entry info successfully. path={}", path_);
  SetResult(result, LormErr_OK, "Get entry successfully.");
}

bool GetEntryWork::GetAndPrintEntryInfo(Node& owner, EntryInfo* entry) {
  GetEntryInfoMsg request;
  request.feature_flags = GetEntryInfoMsg::kEntryDisplay;
  request.entry_info.ref = entry;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(owner, &request, GetEntryInfoRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const GetEntryInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LOG(GENERAL, WARN, "Failed to get entry info. Failed to comm with the server. node_name={}, err={}", owner.ToStr(),
        LormErrToStr(LormErr_RpcSendFailed));
    SetResult(Result(), LormErr_RpcSendFailed, fmt::format("Failed to comm with server node={}", owner.ToStr()));
    return false;
  }
  // A delivered reply may still carry the server's own error; that code is passed on as it is,
  // while a failed exchange above becomes RpcSendFailed.
  const auto code = static_cast<LormErr>(answer->result);
  if (code != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to get the GetEntryInfoRespMsg result. node_name={}, err={}", owner.ToStr(),
        LormErrToStr(code));
    SetResult(Result(), code, fmt::format("Failed to get GetEntryInfoRespMsg result, node={}", owner.ToStr()));
    return false;
  }
  FillDataInfo(*answer, response_->mutable_data_info());
  return true;
}
