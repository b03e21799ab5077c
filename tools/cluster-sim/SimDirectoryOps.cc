/*
 * Turns directory requests into calls on the shared SimNamespace and copies the outcome into the
 * matching response message. Install binds one handler per message type; in the handlers that work
 * on the tree, a queued scripted result replaces the tree operation, and a request without a
 * usable message or server gets an error. Listing runs through ListPage, which filters and
 * decorates the namespace's page with the figures stored per path. Those figures and the length
 * limit are shared between the setters and the handlers under mutex_.
 */
#include "cluster-sim/SimDirectoryOps.h"

#include <algorithm>
#include <functional>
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

// Lets handlers whose answer is a single number share one body: the typed response is filled here
// and returned as the NetMessage base pointer, which is also the return type the calling lambdas
// deduce.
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
    // Noted before the scripted result is looked up, so an attempt that is answered with a
    // scripted failure counts too: two scripted failures followed by a success leave three notes
    // for the same name.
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
    // Only the first preferred node is passed on. An empty list leaves the choice of owner to
    // MakeDir.
    const auto& nodes = ask->preferred_nodes.Items();
    std::optional<uint16_t> preferred;
    if (!nodes.empty()) preferred = nodes.front();
    std::optional<uint32_t> link;
    // Without the flag the link id stays unset, so MakeDir can tell "no link" from a link whose id
    // is 0.
    if (ask->feature_flags & MkDirMsg::kWithBucketLink) link = ask->bucket_link_id;
    resp->result =
        names_.MakeDir(*server, ask->parent_info.Get().entry_id, ask->name.Str(), preferred, link, resp->entry_info);
    return resp;
  });

  cluster.SetHandler(RmDirMsg::kType, [this](const SimRequest& req) {
    const auto* ask = req.As<RmDirMsg>();
    // The result is settled in steps: scripted value, then unknown node, then the tree. The tests
    // look at the optional and not at the number, so a scripted 0 also counts as settled and
    // answers success with the directory still in place. The middle step guarantees that ask and
    // server are both set before they are dereferenced below.
    std::optional<int32_t> result = names_.results().Take(RmDirMsg::kType);
    std::optional<uint32_t> server = names_.ServerOf(req);
    if (!result && (!ask || !server)) result = LormErr_UknownNode;
    // The last argument separates the two removals: true here for a directory, false in the unlink
    // handler.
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

  // One server is resolved for the whole move and passed along with both the source and the target
  // parent.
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

  // This handler and the two below ignore the request's content and resolve no server: the answer
  // is the scripted result or 0, and the namespace's tree is not changed.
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
  // Checked before the scripted result is taken, so a message of the wrong kind does not use one
  // up.
  if (!ask) throw std::invalid_argument("not a listing request");
  auto resp = std::make_unique<ListDirFromOffsetRespMsg>();
  // Only the owners flag is copied from the request. The values flag is added further down, once
  // the listing has succeeded and the numbers are filled in.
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
  std::vector<std::string> paths;
  int64_t next = 0;
  // Stays empty when no filter applies, and List then receives an empty function.
  std::function<bool(const std::string&, const EntryInfo&)> keep;
  // Mode 1 of the filter lists only the non-directories (filter flag set)
  // or only the directories (clear); the cursor passes over the others.
  const bool by_type = (ask->feature_flags & ListDirFromOffsetMsg::kWithFilter) && ask->filter_mode == kFilterByType;
  // A threshold of -1 means "not filtered", so a request with both at -1 needs no value check even
  // when its flag is set.
  const bool by_values =
      (ask->feature_flags & ListDirFromOffsetMsg::kWithFilterValues) && (ask->hot_size != -1 || ask->cold != -1);
  if (by_type || by_values) {
    keep = [this, by_type, type_flag = ask->filter_flag, by_values, hot = ask->hot_size,
            cold = int64_t{ask->cold}](const std::string& path, const EntryInfo& entry) {
      const bool dir = entry.entry_type == EntryInfo::kTypeDirectory;
      // With the filter flag set, a directory compares true with true and is dropped; with it
      // clear, a file compares false with false and is dropped.
      if (by_type && dir == type_flag) return false;
      if (!by_values || dir) return true;
      // Locked anew for each entry while List is running. ListPage must therefore not hold mutex_
      // across the List call, since a std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mutex_);
      auto found = figures_.find(path);
      const Figures figures = found == figures_.end() ? Figures() : found->second;
      // Both thresholds are inclusive and must both hold. With hot 100 and cold -1, an entry of
      // hot size 100 is kept and one of 99 is not; a path without figures counts as 0.
      return (hot == -1 || figures.hot_size >= hot) && (cold == -1 || figures.cold >= cold);
    };
  }
  resp->result = names_.List(*server, ask->entry_info.Get().entry_id, ask->server_offset, ask->max_count, page,
                             resp->server_offsets, next, keep, &paths);
  if (resp->result != LormErr_OK) return resp;
  resp->new_server_offset = next;
  // The lists run in parallel: index i in each of them describes the same entry, so every entry
  // must add exactly one element to each.
  for (const EntryInfo& entry : page) {
    resp->names.push_back(entry.file_name);
    resp->entry_types.push_back(static_cast<uint8_t>(entry.entry_type));
    resp->entry_ids.push_back(entry.entry_id);
    resp->owner_ids.push_back(entry.owner_id);
    resp->entry_feature_flags.push_back(entry.feature_flags);
  }
  if (ask->feature_flags & ListDirFromOffsetMsg::kWithFilter) {
    resp->feature_flags |= ListDirFromOffsetRespMsg::kWithValues;
    std::lock_guard lock(mutex_);
    size_t count = paths.size();
    // The limit can only shorten: with three paths, a limit of 2 sends two numbers of each kind
    // and a limit of 5 sends three. The names keep their full count.
    if (short_values_) count = std::min(count, *short_values_);
    for (size_t i = 0; i < count; ++i) {
      auto found = figures_.find(paths[i]);
      const Figures figures = found == figures_.end() ? Figures() : found->second;
      resp->entry_values.push_back(figures.value);
      resp->entry_signed_values.push_back(figures.signed_value);
    }
  }
  return resp;
}

// Replaces the whole record of the path, so fields left at their defaults reset earlier values to
// 0.
void SimDirectoryOps::SetFigures(const std::string& path, const Figures& figures) {
  std::lock_guard lock(mutex_);
  figures_[path] = figures;
}

void SimDirectoryOps::ShortenValues(std::optional<size_t> keep) {
  std::lock_guard lock(mutex_);
  short_values_ = keep;
}

}  // namespace sim
