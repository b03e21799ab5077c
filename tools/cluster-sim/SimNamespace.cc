#include "cluster-sim/SimNamespace.h"

#include <fmt/format.h>

#include <list>
#include <vector>

#include "clustermap/StripePattern.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"

namespace sim {

namespace {

constexpr uint32_t kMdsType = 1;
// The time part of every made entry id.
constexpr uint32_t kIdTime = 0x5F000000;
// Where the counter part of the ids of created directories starts, far from
// the description's entries.
constexpr uint32_t kMadeIdBase = 0x100000;

std::unique_ptr<StripePattern> DefaultPattern() { return std::make_unique<Raid0Pattern>(0x80000, 1, 1); }

// The key of the entry at the first `depth` components of `parts`.
std::string Prefix(const std::vector<std::string>& parts, size_t depth) {
  std::string key;
  for (size_t i = 0; i < depth; ++i) key += "/" + parts[i];
  return key;
}

std::vector<std::string> Components(const std::string& text) {
  Path path(text);
  std::vector<std::string> parts;
  for (size_t i = 0; i < path.size(); ++i) parts.push_back(path[i]);
  return parts;
}

// `path` at or below `dir`, component-wise; both as written in the tree.
bool AtOrBelow(const std::string& path, const std::string& dir) {
  std::vector<std::string> p = Components(path);
  std::vector<std::string> d = Components(dir);
  if (d.size() > p.size()) return false;
  for (size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  return true;
}

}  // namespace

void SimNamespace::Install(ClusterSim& cluster) {
  cluster.SetHandler(LocateOwnerMDSMsg::kType, [this](const SimRequest& req) { return Locate(req); });
  cluster.SetHandler(GetEntryInfoMsg::kType, [this](const SimRequest& req) { return EntryInfoOf(req); });
  cluster.SetHandler(MkDirMsg::kType, [this](const SimRequest& req) { return MakeDir(req); });
  cluster.SetHandlerFor(
      ListProjectQuotaInfoMsg::kType,
      [](const SimRequest& req) {
        const auto* ask = req.As<ListProjectQuotaInfoMsg>();
        return ask && ask->query_type == ListProjectQuotaInfoMsg::kQueryByPath;
      },
      [this](const SimRequest& req) { return QuotaDirs(req); });
}

void SimNamespace::RefreshLocked() {
  const uint64_t version = state_.Version();
  if (built_version_ == version) return;
  const SimClusterDesc desc = state_.Get();
  built_version_ = version;
  entries_.clear();
  path_of_id_.clear();
  mds_groups_.clear();
  for (const SimMirrorGroup& group : desc.mds_groups) mds_groups_[group.group_id] = group;
  quota_dirs_ = desc.quota_dirs;

  TreeEntry root;
  root.info.entry_id = "pask";
  root.info.entry_type = EntryInfo::kTypeDirectory;
  if (desc.mds_root != 0) {
    root.info.owner_id = desc.mds_root;
    root.info.feature_flags = desc.mds_root_mirrored ? EntryInfo::kFlagMirrored : 0;
  } else {
    std::optional<uint32_t> lowest;
    for (const SimNodeDesc& n : desc.nodes)
      if (n.type == kMdsType && (!lowest || n.id < *lowest)) lowest = n.id;
    root.info.owner_id = lowest.value_or(0);
  }
  entries_[""] = root;
  path_of_id_["pask"] = "";

  // Parents first, so that each entry finds its parent's id.
  std::multimap<size_t, const SimEntryDesc*> by_depth;
  for (const SimEntryDesc& e : desc.entries) by_depth.emplace(Components(e.path).size(), &e);
  uint32_t counter = 0;
  for (const auto& [depth, e] : by_depth) {
    std::vector<std::string> parts = Components(e->path);
    if (parts.empty()) continue;
    auto parent = entries_.find(Prefix(parts, parts.size() - 1));
    TreeEntry entry;
    entry.info.owner_id = e->owner;
    entry.info.feature_flags = e->mirrored ? EntryInfo::kFlagMirrored : 0;
    entry.info.entry_type = e->type;
    entry.info.file_name = parts.back();
    entry.info.entry_id = fmt::format("{:X}{:04X}{:08X}", ++counter, e->owner & 0xFFFF, kIdTime);
    // An entry without a listed parent keeps an empty parent id: no walk
    // reaches it.
    if (parent != entries_.end()) entry.info.parent_entry_id = parent->second.info.entry_id;
    entry.tiering_id = e->tiering_id;
    entry.bucket_link_id = e->bucket_link_id;
    entry.project_id = e->project_id;
    const std::string key = Prefix(parts, parts.size());
    path_of_id_[entry.info.entry_id] = key;
    entries_[key] = std::move(entry);
  }
  // A parent sorts before its children, so each made directory finds its
  // parent (description or made) already in place.
  for (auto made = made_.begin(); made != made_.end();) {
    std::vector<std::string> parts = Components(made->first);
    auto parent = entries_.find(Prefix(parts, parts.size() - 1));
    if (entries_.count(made->first) != 0 || parent == entries_.end() ||
        parent->second.info.entry_type != EntryInfo::kTypeDirectory) {
      made = made_.erase(made);
      continue;
    }
    made->second.info.parent_entry_id = parent->second.info.entry_id;
    path_of_id_[made->second.info.entry_id] = made->first;
    entries_[made->first] = made->second;
    ++made;
  }
}

bool SimNamespace::OwnsLocked(uint32_t server, const EntryInfo& entry) const {
  if (!entry.IsMirrored()) return entry.owner_id == server;
  auto group = mds_groups_.find(static_cast<uint16_t>(entry.owner_id));
  return group != mds_groups_.end() && (group->second.master == server || group->second.slave == server);
}

std::optional<uint32_t> SimNamespace::ServerOf(const SimRequest& req) const {
  return state_.NodeAt(kMdsType, req.local_port);
}

std::unique_ptr<LocateOwnerMDSRespMsg> SimNamespace::Locate(const SimRequest& req) {
  const auto* ask = req.As<LocateOwnerMDSMsg>();
  if (!ask) throw std::invalid_argument("not an owner lookup");
  auto resp = std::make_unique<LocateOwnerMDSRespMsg>();
  if (auto scripted = results_.Take(LocateOwnerMDSMsg::kType)) {
    resp->result = *scripted;
    return resp;
  }
  std::optional<uint32_t> server = ServerOf(req);
  if (!server) {
    resp->result = LormErr_UknownNode;
    return resp;
  }
  const std::vector<std::string> parts = Components(ask->PathText());
  const size_t search = ask->search_depth;
  const size_t depth = ask->curr_depth;
  if (search > parts.size() || depth > search) {
    resp->result = LormErr_InvalidArgument;
    return resp;
  }
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::string key = Prefix(parts, depth);
  auto at = entries_.find(key);
  if (at == entries_.end()) {
    resp->result = LormErr_DontExist;
    return resp;
  }
  if (!OwnsLocked(*server, at->second.info)) {
    resp->result = LormErr_InternalError;
    return resp;
  }
  const TreeEntry* current = &at->second;
  size_t reached = depth;
  while (reached < search) {
    if (current->info.entry_type != EntryInfo::kTypeDirectory) {
      resp->result = LormErr_NotDir;
      return resp;
    }
    key += "/" + parts[reached];
    auto child = entries_.find(key);
    if (child == entries_.end() || child->second.info.parent_entry_id != current->info.entry_id) {
      resp->result = LormErr_DontExist;
      return resp;
    }
    current = &child->second;
    ++reached;
    // The child's owner resolves what lies below it.
    if (!OwnsLocked(*server, current->info)) break;
  }
  static_cast<EntryInfo&>(resp->entry) = current->info;
  resp->entry.depth = static_cast<uint32_t>(reached);
  return resp;
}

std::unique_ptr<GetEntryInfoRespMsg> SimNamespace::EntryInfoOf(const SimRequest& req) {
  const auto* ask = req.As<GetEntryInfoMsg>();
  if (!ask) throw std::invalid_argument("not an entry-information request");
  auto resp = std::make_unique<GetEntryInfoRespMsg>();
  resp->feature_flags = ask->feature_flags & resp->GetFeatureMask();
  resp->pattern.own = DefaultPattern();
  resp->pattern.ref = resp->pattern.own.get();
  std::optional<uint32_t> server = ServerOf(req);
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto path = path_of_id_.find(ask->entry_info.Get().entry_id);
  if (path != path_of_id_.end()) ++counts_[{GetEntryInfoMsg::kType, path->second}];
  if (auto scripted = results_.Take(GetEntryInfoMsg::kType)) {
    resp->result = *scripted;
    return resp;
  }
  const TreeEntry* entry = path == path_of_id_.end() ? nullptr : &entries_.at(path->second);
  if (!server || !entry || !OwnsLocked(*server, entry->info)) {
    resp->result = LormErr_DontExist;
    return resp;
  }
  resp->tiering_id = entry->tiering_id;
  resp->bucket_link_id = entry->bucket_link_id;
  resp->project_id = entry->project_id;
  resp->file_size = 0;
  if (entry->pattern) {
    resp->pattern.own = entry->pattern->clone();
    resp->pattern.ref = resp->pattern.own.get();
  }
  return resp;
}

std::unique_ptr<MkDirRespMsg> SimNamespace::MakeDir(const SimRequest& req) {
  const auto* ask = req.As<MkDirMsg>();
  if (!ask) throw std::invalid_argument("not a directory creation");
  auto resp = std::make_unique<MkDirRespMsg>();
  std::optional<uint32_t> server = ServerOf(req);
  const std::string name = ask->name.Str();
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto parent_path = path_of_id_.find(ask->parent_info.Get().entry_id);
  const std::string key = parent_path == path_of_id_.end() ? "" : parent_path->second + "/" + name;
  if (parent_path != path_of_id_.end()) ++counts_[{MkDirMsg::kType, key}];
  if (auto scripted = results_.Take(MkDirMsg::kType)) {
    resp->result = *scripted;
    return resp;
  }
  const TreeEntry* parent = parent_path == path_of_id_.end() ? nullptr : &entries_.at(parent_path->second);
  if (!server || !parent || !OwnsLocked(*server, parent->info)) {
    resp->result = LormErr_DontExist;
    return resp;
  }
  if (parent->info.entry_type != EntryInfo::kTypeDirectory) {
    resp->result = LormErr_NotDir;
    return resp;
  }
  if (name.empty() || name.find('/') != std::string::npos) {
    resp->result = LormErr_InvalidArgument;
    return resp;
  }
  if (auto existing = entries_.find(key); existing != entries_.end()) {
    resp->result = LormErr_AlreadyExist;
    resp->entry_info = existing->second.info;
    return resp;
  }
  TreeEntry made;
  made.info.owner_id = parent->info.owner_id;
  made.info.feature_flags = parent->info.IsMirrored() ? EntryInfo::kFlagMirrored : 0;
  const std::list<uint16_t>& preferred = ask->preferred_nodes.Items();
  if (!preferred.empty()) {
    const uint16_t wanted = preferred.front();
    bool known = parent->info.IsMirrored() && mds_groups_.count(wanted) != 0;
    if (!parent->info.IsMirrored())
      for (const SimNodeDesc& n : state_.Get().nodes) known = known || (n.type == kMdsType && n.id == wanted);
    if (known) made.info.owner_id = wanted;
  }
  made.info.entry_type = EntryInfo::kTypeDirectory;
  made.info.file_name = name;
  made.info.parent_entry_id = parent->info.entry_id;
  made.info.entry_id = fmt::format("{:X}{:04X}{:08X}", kMadeIdBase + ++made_counter_, made.info.owner_id & 0xFFFF,
                                   kIdTime);
  made.tiering_id = parent->tiering_id;
  made.project_id = parent->project_id;
  made.bucket_link_id = (ask->feature_flags & MkDirMsg::kWithBucketLink) ? ask->bucket_link_id
                                                                         : parent->bucket_link_id;
  made.pattern = parent->pattern;
  resp->entry_info = made.info;
  path_of_id_[made.info.entry_id] = key;
  made_[key] = made;
  entries_[key] = std::move(made);
  return resp;
}

uint64_t SimNamespace::Count(uint16_t type, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find({type, Prefix(Components(path), Components(path).size())});
  return found == counts_.end() ? 0 : found->second;
}

std::unique_ptr<ListProjectQuotaInfoRespMsg> SimNamespace::QuotaDirs(const SimRequest& req) {
  const auto* ask = req.As<ListProjectQuotaInfoMsg>();
  auto resp = std::make_unique<ListProjectQuotaInfoRespMsg>();
  resp->feature_flags = ask->feature_flags & resp->GetFeatureMask();
  resp->query_type = ask->query_type;
  std::lock_guard lock(mutex_);
  RefreshLocked();
  for (const SimQuotaDir& dir : quota_dirs_) {
    if (!AtOrBelow(dir.path, ask->mnt_path)) continue;
    ProjectQuotaData quota;
    quota.quota_id = dir.project_id;
    quota.path = dir.path;
    quota.op_status = ProjectQuotaOpStatus::kFinished;
    resp->quota_list.push_back(quota);
  }
  return resp;
}

std::optional<EntryInfo> SimNamespace::Entry(const std::string& path) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto at = entries_.find(Prefix(Components(path), Components(path).size()));
  if (at == entries_.end()) return std::nullopt;
  return at->second.info;
}

}  // namespace sim
