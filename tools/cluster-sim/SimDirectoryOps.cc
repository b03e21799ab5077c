#include "cluster-sim/SimDirectoryOps.h"

#include <optional>
#include <string>
#include <vector>

#include "common/toolkit/LormErr.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MakeFileSystemMsg.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nschange/RenameMsg.h"
#include "net/messages/nschange/RenameRespMsg.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"

namespace sim {

namespace {

// The listing filter mode that picks entries by type: the filter flag set
// lists the non-directories, clear the directories.
constexpr uint8_t kFilterByType = 1;

template <typename Resp>
std::unique_ptr<NetMessage> IntAnswer(int32_t value) {
  auto resp = std::make_unique<Resp>();
  resp->int_value = value;
  return resp;
}

}  // namespace

void SimDirectoryOps::Install(ClusterSim& cluster) {
  cluster.SetHandler(ListDirFromOffsetMsg::kType, [this](const SimRequest& req) { return ListPage(req); });

  cluster.SetHandler(MkDirMsg::kType, [this](const SimRequest& req) -> std::unique_ptr<NetMessage> {
    const auto* ask = req.As<MkDirMsg>();
    auto resp = std::make_unique<MkDirRespMsg>();
    if (ask) names_.Note(MkDirMsg::kType, ask->parent_info.Get().entry_id, ask->name.Str());
    if (auto scripted = names_.results().Take(MkDirMsg::kType)) {
      resp->result = *scripted;
      return resp;
    }
    std::optional<uint32_t> server = names_.ServerOf(req);
    if (!ask || !server) {
      resp->result = LormErr_UknownNode;
      return resp;
    }
    const auto& nodes = ask->preferred_nodes.Items();
    std::optional<uint16_t> preferred;
    if (!nodes.empty()) preferred = nodes.front();
    std::optional<uint32_t> link;
    if (ask->feature_flags & MkDirMsg::kWithBucketLink) link = ask->bucket_link_id;
    resp->result =
        names_.MakeDir(*server, ask->parent_info.Get().entry_id, ask->name.Str(), preferred, link, resp->entry_info);
    return resp;
  });

  cluster.SetHandler(RmDirMsg::kType, [this](const SimRequest& req) {
    const auto* ask = req.As<RmDirMsg>();
    std::optional<int32_t> result = names_.results().Take(RmDirMsg::kType);
    std::optional<uint32_t> server = names_.ServerOf(req);
    if (!result && (!ask || !server)) result = LormErr_UknownNode;
    if (!result) result = names_.Remove(*server, ask->parent_info.Get().entry_id, ask->name, true);
    return IntAnswer<RmDirRespMsg>(*result);
  });

  cluster.SetHandler(UnlinkFileMsg::kType, [this](const SimRequest& req) {
    const auto* ask = req.As<UnlinkFileMsg>();
    std::optional<int32_t> result = names_.results().Take(UnlinkFileMsg::kType);
    std::optional<uint32_t> server = names_.ServerOf(req);
    if (!result && (!ask || !server)) result = LormErr_UknownNode;
    if (!result) result = names_.Remove(*server, ask->parent_info.Get().entry_id, ask->name, false);
    return IntAnswer<UnlinkFileRespMsg>(*result);
  });

  cluster.SetHandler(RenameMsg::kType, [this](const SimRequest& req) {
    const auto* ask = req.As<RenameMsg>();
    std::optional<int32_t> result = names_.results().Take(RenameMsg::kType);
    std::optional<uint32_t> server = names_.ServerOf(req);
    if (!result && (!ask || !server)) result = LormErr_UknownNode;
    if (!result)
      result = names_.Move(*server, ask->from_info.Get().entry_id, ask->old_name, ask->to_info.Get().entry_id,
                           ask->new_name);
    return IntAnswer<RenameRespMsg>(*result);
  });

  cluster.SetHandler(MakeFileSystemMsg::kType, [this](const SimRequest&) {
    return IntAnswer<MakeFileSystemRespMsg>(names_.results().Take(MakeFileSystemMsg::kType).value_or(0));
  });
  cluster.SetHandler(DeleteQosInfoMsg::kType, [this](const SimRequest&) {
    return IntAnswer<DeleteQosInfoRespMsg>(names_.results().Take(DeleteQosInfoMsg::kType).value_or(0));
  });
  cluster.SetHandler(DeleteProjectQuotaInfoMsg::kType, [this](const SimRequest&) {
    return IntAnswer<DeleteProjectQuotaInfoRespMsg>(
        names_.results().Take(DeleteProjectQuotaInfoMsg::kType).value_or(0));
  });
}

std::unique_ptr<ListDirFromOffsetRespMsg> SimDirectoryOps::ListPage(const SimRequest& req) {
  const auto* ask = req.As<ListDirFromOffsetMsg>();
  if (!ask) throw std::invalid_argument("not a listing request");
  auto resp = std::make_unique<ListDirFromOffsetRespMsg>();
  resp->feature_flags = ask->feature_flags & ListDirFromOffsetRespMsg::kWithOwners;
  if (auto scripted = names_.results().Take(ListDirFromOffsetMsg::kType)) {
    resp->result = *scripted;
    return resp;
  }
  std::optional<uint32_t> server = names_.ServerOf(req);
  if (!server) {
    resp->result = LormErr_UknownNode;
    return resp;
  }
  std::vector<EntryInfo> page;
  int64_t next = 0;
  const bool by_type = (ask->feature_flags & ListDirFromOffsetMsg::kWithFilter) && ask->filter_mode == kFilterByType;
  if (!by_type) {
    resp->result = names_.List(*server, ask->entry_info.Get().entry_id, ask->server_offset, ask->max_count, page,
                               resp->server_offsets, next);
  } else {
    // Pages of the matching type only; the cursor goes past the entries
    // skipped on the way.
    next = ask->server_offset;
    std::vector<EntryInfo> chunk;
    std::vector<int64_t> cursors;
    while (page.size() < ask->max_count) {
      int64_t after = next;
      resp->result = names_.List(*server, ask->entry_info.Get().entry_id, next, ask->max_count, chunk, cursors, after);
      if (resp->result != LormErr_OK || chunk.empty()) break;
      for (size_t i = 0; i < chunk.size() && page.size() < ask->max_count; ++i) {
        next = cursors[i] + 1;
        const bool dir = chunk[i].entry_type == EntryInfo::kTypeDirectory;
        if (dir == ask->filter_flag) continue;
        page.push_back(chunk[i]);
        resp->server_offsets.push_back(cursors[i]);
      }
    }
  }
  if (resp->result != LormErr_OK) return resp;
  resp->new_server_offset = next;
  for (const EntryInfo& entry : page) {
    resp->names.push_back(entry.file_name);
    resp->entry_types.push_back(static_cast<uint8_t>(entry.entry_type));
    resp->entry_ids.push_back(entry.entry_id);
    resp->owner_ids.push_back(entry.owner_id);
    resp->entry_feature_flags.push_back(entry.feature_flags);
  }
  return resp;
}

}  // namespace sim
