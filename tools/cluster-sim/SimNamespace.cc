/*
 * Serves a simulated file tree, through message handlers and through direct calls that look up,
 * list, make, move and remove entries. entries_ maps path keys to entries, path_of_id_ maps ids to
 * those keys and children_ keeps the listing of each directory; an edit has to keep the three in
 * step. They are rebuilt from the description in state_ when its version changes, and of the
 * entries made at run time those in made_ are put back. mutex_ guards all of this: methods ending
 * in Locked expect it held, and entry points that look into the tree refresh it first.
 */
#include "cluster-sim/SimNamespace.h"

#include <vector>

#include <fmt/format.h>

#include "clustermap/StripePattern.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/SetAttrMsg.h"
#include "net/messages/nschange/SetDirPatternMsg.h"

namespace sim {

namespace {

constexpr uint32_t kMdsType = 1;
// The time part of every made entry id.
constexpr uint32_t kIdTime = 0x5F000000;
// Where the counter part of the ids of created directories starts, far from
// the description's entries.
constexpr uint32_t kMadeIdBase = 0x100000;

// The key of the entry at the first `depth` components of `parts`.
std::string Prefix(const std::vector<std::string>& parts, size_t depth) {
  // The root is the empty key: the parts a and b give an empty string at depth 0, /a at 1 and /a/b
  // at 2. `depth` must not exceed the number of parts.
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
  // Whole components are compared, so /a/bc is not below /a/b, while /a/b is at itself; a `dir`
  // without components holds every path.
  if (d.size() > p.size()) return false;
  for (size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  return true;
}

}  // namespace

// The handlers capture `this`, so this object must stay alive as long as the cluster may call
// them. Quota queries are taken only when they ask by path; that condition also guarantees
// QuotaDirs a message of the right type, which it uses without a null check.
void SimNamespace::Install(ClusterSim& cluster) {
  cluster.SetHandler(LocateOwnerMDSMsg::kType, [this](const SimRequest& req) { return Locate(req); });
  cluster.SetHandler(GetEntryInfoMsg::kType, [this](const SimRequest& req) { return EntryInfoOf(req); });
  cluster.SetHandler(SetAttrMsg::kType, [this](const SimRequest& req) { return SetAttrOf(req); });
  cluster.SetHandler(SetDirPatternMsg::kType, [this](const SimRequest& req) { return SetDirPatternOf(req); });
  cluster.SetHandlerFor(
      ListProjectQuotaInfoMsg::kType,
      [](const SimRequest& req) {
        const auto* ask = req.As<ListProjectQuotaInfoMsg>();
        return ask && ask->query_type == ListProjectQuotaInfoMsg::kQueryByPath;
      },
      [this](const SimRequest& req) { return QuotaDirs(req); });
}

// Rebuilds the tree when the version of the description differs from the built one, in steps that
// lean on each other: root, listed entries, generated files, made entries. Ids of listed entries
// are counted anew each time, so a changed description can give the same path another id; made
// entries keep theirs.
void SimNamespace::RefreshLocked() {
  // The version is read before the description: a change in between is then built under the older
  // number and simply causes another rebuild, whereas the reverse order could mark old content as
  // current.
  const uint64_t version = state_.Version();
  if (built_version_ == version) return;
  const SimClusterDesc desc = state_.Get();
  built_version_ = version;
  entries_.clear();
  path_of_id_.clear();
  children_.clear();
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
    // The last twelve digits have a fixed width, so a different counter gives a different id: the
    // first entry, with owner 3, gets 1, 0003 and 5F000000, joined to 100035F000000.
    entry.info.entry_id = fmt::format("{:X}{:04X}{:08X}", ++counter, e->owner & 0xFFFF, kIdTime);
    // An entry without a listed parent keeps an empty parent id: no walk
    // reaches it.
    if (parent != entries_.end()) {
      entry.info.parent_entry_id = parent->second.info.entry_id;
      AddChildLocked(entry.info.parent_entry_id, entry.info.file_name);
    }
    entry.tiering_id = e->tiering_id;
    entry.bucket_link_id = e->bucket_link_id;
    entry.project_id = e->project_id;
    entry.pattern = e->pattern;
    entry.data_location = e->data_location;
    const std::string key = Prefix(parts, parts.size());
    path_of_id_[entry.info.entry_id] = key;
    entries_[key] = std::move(entry);
  }
  // Generated files after the listed entries, so that their directory is
  // in place; a name already listed keeps its entry.
  for (const SimEntryFiles& run : desc.entry_files) {
    const std::vector<std::string> dir_parts = Components(run.dir);
    const std::string dir_key = Prefix(dir_parts, dir_parts.size());
    auto dir = entries_.find(dir_key);
    const std::string parent_id = dir == entries_.end() ? std::string() : dir->second.info.entry_id;
    TreeEntry shape;
    shape.info.owner_id = run.shape.owner;
    shape.info.feature_flags = run.shape.mirrored ? EntryInfo::kFlagMirrored : 0;
    shape.info.entry_type = EntryInfo::kTypeRegular;
    shape.info.parent_entry_id = parent_id;
    shape.tiering_id = run.shape.tiering_id;
    shape.bucket_link_id = run.shape.bucket_link_id;
    shape.project_id = run.shape.project_id;
    shape.pattern = run.shape.pattern;
    shape.data_location = run.shape.data_location;
    for (uint32_t i = 0; i < run.count; ++i) {
      std::string name = run.prefix + std::to_string(i);
      std::string key = dir_key + "/" + name;
      // A skipped name uses up no counter value. With dir /d, prefix f and count 3 the names are
      // /d/f0, /d/f1 and /d/f2; if /d/f1 is listed, only the other two are added.
      if (entries_.count(key) != 0) continue;
      TreeEntry entry = shape;
      entry.info.entry_id = fmt::format("{:X}{:04X}{:08X}", ++counter, run.shape.owner & 0xFFFF, kIdTime);
      if (!parent_id.empty()) AddChildLocked(parent_id, name);
      entry.info.file_name = std::move(name);
      path_of_id_[entry.info.entry_id] = key;
      entries_.emplace(std::move(key), std::move(entry));
    }
  }
  // A parent sorts before its children, so each made directory finds its
  // parent (description or made) already in place.
  for (auto made = made_.begin(); made != made_.end();) {
    std::vector<std::string> parts = Components(made->first);
    auto parent = entries_.find(Prefix(parts, parts.size() - 1));
    // A made entry is given up for good when the description now lists its path, or when its
    // parent is gone or no longer a directory. What was made below it falls in the same pass,
    // unless a listed directory has taken its place.
    if (entries_.count(made->first) != 0 || parent == entries_.end() ||
        parent->second.info.entry_type != EntryInfo::kTypeDirectory) {
      made = made_.erase(made);
      continue;
    }
    // A listed parent may have a new id after the rebuild, so the stored one is replaced; the made
    // entry's own id stays.
    made->second.info.parent_entry_id = parent->second.info.entry_id;
    path_of_id_[made->second.info.entry_id] = made->first;
    AddChildLocked(made->second.info.parent_entry_id, made->second.info.file_name);
    entries_[made->first] = made->second;
    ++made;
  }
}

// The owner of a mirrored entry is a group, not a node: with owner 7 and a group 7 of master 2 and
// slave 5, both 2 and 5 own it. An entry whose group is unknown is owned by no server.
bool SimNamespace::OwnsLocked(uint32_t server, const EntryInfo& entry) const {
  if (!entry.IsMirrored()) return entry.owner_id == server;
  auto group = mds_groups_.find(static_cast<uint16_t>(entry.owner_id));
  return group != mds_groups_.end() && (group->second.master == server || group->second.slave == server);
}

std::optional<uint32_t> SimNamespace::ServerOf(const SimRequest& req) const {
  return state_.NodeAt(kMdsType, req.local_port);
}

// Walks from the entry at curr_depth towards search_depth as far as the asked server owns the way,
// and returns the entry reached with its depth. For /a/b/c with depths 1 and 3 it starts at /a; if
// /a/b has another owner, it answers /a/b with depth 2, from where that owner can go on.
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
    // The path alone is not enough. If /x/y is listed without /x and /x is made later, /x/y keeps
    // its empty parent id and is not found below it.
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
  // Filled before anything can fail, so that error replies carry a pattern too.
  resp->pattern.own = MakePattern(SimPatternDesc());
  resp->pattern.ref = resp->pattern.own.get();
  std::optional<uint32_t> server = ServerOf(req);
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto path = path_of_id_.find(ask->entry_info.Get().entry_id);
  // Counted before the scripted result and the ownership check, so refused requests count as well;
  // an unknown id has no path to count under.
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
  resp->has_data_location = entry->data_location != 0;
  resp->data_location = entry->data_location;
  resp->pattern.own = MakePattern(entry->pattern);
  // ref points to what own holds, so it has to be set again after own is replaced, or it would
  // point at the freed pattern.
  resp->pattern.ref = resp->pattern.own.get();
  if (entry->identity) {
    resp->file_size = static_cast<uint64_t>(entry->identity->size);
    resp->s3_size = static_cast<uint64_t>(entry->identity->size);
    resp->s3_key = entry->identity->key;
    // A stub made for an object holds its data in the bucket until told
    // otherwise.
    if (entry->data_location == 0) {
      resp->has_data_location = true;
      resp->data_location = GetEntryInfoRespMsg::kS3;
    }
    resp->etag = entry->identity->etag;
    resp->bucket_link_id = entry->identity->bucket_link_id;
    resp->path_info.id = entry->info.owner_id;
    resp->path_info.parent_entry_id = entry->info.parent_entry_id;
  }
  return resp;
}

// Refreshes the tree itself, so the caller needs only the lock. The pointer leads into entries_
// and must not be kept past the lock, since a later rebuild clears the map. Null stands for an
// unknown server, an unknown id and a foreign owner alike.
SimNamespace::TreeEntry* SimNamespace::OwnedEntryLocked(const SimRequest& req, const std::string& entry_id) {
  std::optional<uint32_t> server = ServerOf(req);
  RefreshLocked();
  auto path = path_of_id_.find(entry_id);
  if (!server || path == path_of_id_.end()) return nullptr;
  TreeEntry* entry = &entries_.at(path->second);
  return OwnsLocked(*server, entry->info) ? entry : nullptr;
}

std::unique_ptr<NetMessage> SimNamespace::SetAttrOf(const SimRequest& req) {
  const auto* ask = req.As<SetAttrMsg>();
  if (!ask) throw std::invalid_argument("not an attribute change");
  auto resp = std::make_unique<SetAttrRespMsg>();
  if (auto scripted = results_.Take(SetAttrMsg::kType)) {
    resp->int_value = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  // Only the entry's existence and owner are checked; no attribute is stored, so later replies do
  // not show the change.
  if (!OwnedEntryLocked(req, ask->entry_info.Get().entry_id)) resp->int_value = LormErr_DontExist;
  return resp;
}

std::unique_ptr<NetMessage> SimNamespace::SetDirPatternOf(const SimRequest& req) {
  const auto* ask = req.As<SetDirPatternMsg>();
  if (!ask) throw std::invalid_argument("not a directory-pattern change");
  auto resp = std::make_unique<SetDirPatternRespMsg>();
  if (auto scripted = results_.Take(SetDirPatternMsg::kType)) {
    resp->int_value = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  TreeEntry* entry = OwnedEntryLocked(req, ask->entry_info.Get().entry_id);
  if (!entry) {
    resp->int_value = LormErr_DontExist;
  } else if (entry->info.entry_type != EntryInfo::kTypeDirectory) {
    resp->int_value = LormErr_NotDir;
  } else if (const StripePattern* pattern = ask->pattern.Get()) {
    // Stored as a description, from which EntryInfoOf builds a new pattern for each reply. A
    // message without a pattern changes nothing and leaves the reply at its initial value.
    entry->pattern = DescOf(*pattern);
  }
  return resp;
}

std::optional<EntryInfo> SimNamespace::EntryOwnedBy(uint32_t server, const std::string& entry_id) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto path = path_of_id_.find(entry_id);
  if (path == path_of_id_.end()) return std::nullopt;
  const EntryInfo& info = entries_.at(path->second).info;
  if (!OwnsLocked(server, info)) return std::nullopt;
  return info;
}

std::optional<std::string> SimNamespace::PathOf(const std::string& entry_id) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto path = path_of_id_.find(entry_id);
  if (path == path_of_id_.end()) return std::nullopt;
  return path->second;
}

std::optional<SimPatternDesc> SimNamespace::PatternOf(const std::string& path) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto at = entries_.find(Prefix(Components(path), Components(path).size()));
  if (at == entries_.end()) return std::nullopt;
  return at->second.pattern;
}

// Builds the pattern object for a description; DescOf is the way back. The EC fields are carried
// only for EC, and a type without a case of its own becomes a Raid0Pattern, so DescOf then gives
// that type instead of the original number.
std::unique_ptr<StripePattern> SimNamespace::MakePattern(const SimPatternDesc& desc) {
  std::unique_ptr<StripePattern> pattern;
  switch (static_cast<StripePatternType>(desc.type)) {
    case StripePatternType::Mirror:
      pattern = std::make_unique<MirrorPattern>(desc.chunk_size, desc.pool_id, desc.default_nr_osds);
      break;
    case StripePatternType::Standby:
      pattern = std::make_unique<StandbyPattern>(desc.chunk_size, desc.pool_id, desc.default_nr_osds);
      break;
    case StripePatternType::EC: {
      auto ec = std::make_unique<ECPattern>(desc.chunk_size, desc.pool_id, desc.default_nr_osds);
      ec->ec_data_blocks = desc.ec_data;
      ec->ec_parity_blocks = desc.ec_parity;
      ec->ec_block_size = desc.ec_block_size;
      pattern = std::move(ec);
      break;
    }
    default:
      pattern = std::make_unique<Raid0Pattern>(desc.chunk_size, desc.pool_id, desc.default_nr_osds);
  }
  pattern->MutableStripeOsds() = desc.osds;
  return pattern;
}

SimPatternDesc SimNamespace::DescOf(const StripePattern& pattern) {
  SimPatternDesc desc;
  desc.type = static_cast<uint32_t>(pattern.type());
  desc.chunk_size = pattern.chunk_size();
  desc.pool_id = pattern.pool_id();
  desc.default_nr_osds = pattern.default_nr_osds();
  desc.osds = pattern.ImmutableStripeOsds();
  if (const auto* ec = dynamic_cast<const ECPattern*>(&pattern)) {
    desc.ec_data = ec->ec_data_blocks;
    desc.ec_parity = ec->ec_parity_blocks;
    desc.ec_block_size = ec->ec_block_size;
  }
  return desc;
}

// counts_ is keyed by path and not cleared by a rebuild, so a count goes on when its entry gets a
// new id; after a Move it stays under the old path. The tree is not consulted, hence no refresh.
uint64_t SimNamespace::Count(uint16_t type, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find({type, Prefix(Components(path), Components(path).size())});
  return found == counts_.end() ? 0 : found->second;
}

// Counts under the name even when no such child exists, so failed attempts at a name can be
// counted; only the parent has to be known.
void SimNamespace::Note(uint16_t type, const std::string& parent_id, const std::string& name) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto parent = path_of_id_.find(parent_id);
  if (parent != path_of_id_.end()) ++counts_[{type, parent->second + "/" + name}];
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
    quota.op_status = OpStatus::kFinished;
    resp->quota_list.push_back(quota);
  }
  return resp;
}

// Between two rebuilds cursors only grow and are not handed out again, so a listing that goes on
// from a cursor misses no child that stayed in place and meets new ones at its end. With next at
// 2, a new name gets cursor 2 and next becomes 3.
void SimNamespace::AddChildLocked(const std::string& dir_id, const std::string& name) {
  Children& children = children_[dir_id];
  children.by_cursor[children.next] = name;
  children.cursor_of[name] = children.next++;
}

void SimNamespace::DropChildLocked(const std::string& dir_id, const std::string& name) {
  auto children = children_.find(dir_id);
  if (children == children_.end()) return;
  auto cursor = children->second.cursor_of.find(name);
  if (cursor == children->second.cursor_of.end()) return;
  children->second.by_cursor.erase(cursor->second);
  children->second.cursor_of.erase(cursor);
}

// Does not refresh, so the caller has to before the call. `key` is written only on success; the
// root gives an empty one, to which callers append a slash and the name.
LormErr SimNamespace::OwnedDirLocked(uint32_t server, const std::string& dir_id, std::string& key) const {
  auto path = path_of_id_.find(dir_id);
  if (path == path_of_id_.end()) return LormErr_DontExist;
  const TreeEntry& dir = entries_.at(path->second);
  if (!OwnsLocked(server, dir.info)) return LormErr_InternalError;
  if (dir.info.entry_type != EntryInfo::kTypeDirectory) return LormErr_NotDir;
  key = path->second;
  return LormErr_OK;
}

// Pages through a directory by cursor. page and cursors are cleared, whereas paths is only
// appended to, so the caller passes an empty vector to keep the three in step. A negative offset
// or a directory without children gives LormErr_OK and an empty page, with next equal to offset.
// keep runs with mutex_ held.
LormErr SimNamespace::List(uint32_t server, const std::string& dir_id, int64_t offset, uint32_t max,
                           std::vector<EntryInfo>& page, std::vector<int64_t>& cursors, int64_t& next,
                           const std::function<bool(const std::string&, const EntryInfo&)>& keep,
                           std::vector<std::string>* paths) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::string key;
  if (LormErr err = OwnedDirLocked(server, dir_id, key); err != LormErr_OK) return err;
  page.clear();
  cursors.clear();
  next = offset;
  auto children = children_.find(dir_id);
  if (children == children_.end() || offset < 0) return LormErr_OK;
  const auto& by_cursor = children->second.by_cursor;
  for (auto it = by_cursor.lower_bound(static_cast<uint64_t>(offset)); it != by_cursor.end() && page.size() < max;
       ++it) {
    std::string path = key + "/" + it->second;
    const EntryInfo& info = entries_.at(path).info;
    // Advanced before keep is asked, so a refused child is not looked at again. With cursors 0 to
    // 3, offset 0, max 2 and keep refusing 1, the page holds 0 and 2 and next is 3.
    next = static_cast<int64_t>(it->first + 1);
    if (keep && !keep(path, info)) continue;
    page.push_back(info);
    cursors.push_back(static_cast<int64_t>(it->first));
    if (paths) paths->push_back(std::move(path));
  }
  return LormErr_OK;
}

LormErr SimNamespace::MakeFile(uint32_t server, const std::string& parent_id, const std::string& name,
                               const FileIdentity& identity, EntryInfo& made) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  return MakeEntryLocked(
      server, parent_id, name,
      [&identity](const TreeEntry&, TreeEntry& entry) {
        entry.info.entry_type = EntryInfo::kTypeRegular;
        entry.bucket_link_id = identity.bucket_link_id;
        entry.identity = identity;
      },
      made);
}

LormErr SimNamespace::Child(uint32_t server, const std::string& parent_id, const std::string& name,
                            EntryInfo& entry, std::string& path) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::string key;
  if (LormErr err = OwnedDirLocked(server, parent_id, key); err != LormErr_OK) return err;
  key += "/" + name;
  auto at = entries_.find(key);
  if (at == entries_.end()) return LormErr_DontExist;
  entry = at->second.info;
  path = key;
  return LormErr_OK;
}

std::optional<std::string> SimNamespace::PathOwnedBy(uint32_t server, const std::string& entry_id) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto path = path_of_id_.find(entry_id);
  if (path == path_of_id_.end() || !OwnsLocked(server, entries_.at(path->second).info)) return std::nullopt;
  return path->second;
}

LormErr SimNamespace::MakeDir(uint32_t server, const std::string& parent_id, const std::string& name,
                              std::optional<uint16_t> preferred, std::optional<uint32_t> bucket_link_id,
                              EntryInfo& made) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  return MakeEntryLocked(
      server, parent_id, name,
      [&](const TreeEntry& parent, TreeEntry& entry) {
        // A preferred owner counts only if it is known, as a group under a mirrored parent and as
        // a node otherwise. An unknown one is no error; the directory then stays with its parent's
        // owner.
        if (preferred) {
          // Under a mirrored parent the preferred node names a group.
          bool known = parent.info.IsMirrored() && mds_groups_.count(*preferred) != 0;
          if (!parent.info.IsMirrored())
            for (const SimNodeDesc& n : state_.Get().nodes) known = known || (n.type == kMdsType && n.id == *preferred);
          if (known) entry.info.owner_id = *preferred;
        }
        entry.info.entry_type = EntryInfo::kTypeDirectory;
        if (bucket_link_id) entry.bucket_link_id = *bucket_link_id;
      },
      made);
}

LormErr SimNamespace::MakeEntryLocked(uint32_t server, const std::string& parent_id, const std::string& name,
                                      const std::function<void(const TreeEntry& parent, TreeEntry& entry)>& shape,
                                      EntryInfo& made) {
  std::string key;
  if (LormErr err = OwnedDirLocked(server, parent_id, key); err != LormErr_OK) return err;
  // A slash would put the key more than one level below the parent, and an empty name would end it
  // in a slash; neither fits a child list.
  if (name.empty() || name.find('/') != std::string::npos) return LormErr_InvalidArgument;
  key += "/" + name;
  if (auto existing = entries_.find(key); existing != entries_.end()) {
    made = existing->second.info;
    return LormErr_AlreadyExist;
  }
  const TreeEntry& parent = entries_.at(path_of_id_.at(parent_id));
  TreeEntry entry;
  entry.info.owner_id = parent.info.owner_id;
  entry.info.feature_flags = parent.info.IsMirrored() ? EntryInfo::kFlagMirrored : 0;
  entry.info.file_name = name;
  entry.info.parent_entry_id = parent_id;
  entry.tiering_id = parent.tiering_id;
  entry.project_id = parent.project_id;
  entry.bucket_link_id = parent.bucket_link_id;
  entry.pattern = parent.pattern;
  // shape may change the owner, and the owner is part of the id, so the id is formed afterwards.
  // With id_counter_ going from 0 to 1 and owner 3 the id is 10000100035F000000.
  shape(parent, entry);
  entry.info.entry_id =
      fmt::format("{:X}{:04X}{:08X}", kMadeIdBase + ++id_counter_, entry.info.owner_id & 0xFFFF, kIdTime);
  path_of_id_[entry.info.entry_id] = key;
  AddChildLocked(parent_id, name);
  made = entry.info;
  // This copy is what RefreshLocked puts back after a rebuild; it has to be taken before entry is
  // moved from.
  made_[key] = entry;
  entries_[key] = std::move(entry);
  return LormErr_OK;
}

void SimNamespace::MarkBucketLink(const std::string& parent_id, const std::string& name, uint32_t link_id) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto parent = path_of_id_.find(parent_id);
  if (parent == path_of_id_.end()) return;
  const std::string key = (parent->second == "/" ? std::string() : parent->second) + "/" + name;
  // Both copies are changed: entries_ for now, made_ so that the link outlasts a rebuild. An
  // unknown parent or name is passed over silently.
  if (auto entry = entries_.find(key); entry != entries_.end()) entry->second.bucket_link_id = link_id;
  if (auto made = made_.find(key); made != made_.end()) made->second.bucket_link_id = link_id;
}

LormErr SimNamespace::Remove(uint32_t server, const std::string& parent_id, const std::string& name, bool dir) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::string key;
  if (LormErr err = OwnedDirLocked(server, parent_id, key); err != LormErr_OK) return err;
  key += "/" + name;
  auto at = entries_.find(key);
  if (at == entries_.end()) return LormErr_DontExist;
  const bool is_dir = at->second.info.entry_type == EntryInfo::kTypeDirectory;
  if (dir != is_dir) return dir ? LormErr_NotDir : LormErr_InvalidArgument;
  if (is_dir) {
    auto below = children_.find(at->second.info.entry_id);
    // A directory that never had children has no record here, and one that was emptied has an
    // empty record; both may go.
    if (below != children_.end() && !below->second.by_cursor.empty()) return LormErr_NotEmpty;
    children_.erase(at->second.info.entry_id);
  }
  DropChildLocked(parent_id, name);
  // The erase from entries_ has to come last, because `at` still supplies the id here.
  path_of_id_.erase(at->second.info.entry_id);
  made_.erase(key);
  entries_.erase(at);
  return LormErr_OK;
}

// Renames by giving new keys to the entry and everything below it. Ids stay, so the parent ids of
// descendants remain valid and only the moved entry itself needs a new name and parent. An
// existing target is not replaced, and a move onto itself succeeds without a change.
LormErr SimNamespace::Move(uint32_t server, const std::string& from_id, const std::string& old_name,
                           const std::string& to_id, const std::string& new_name) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::string from_key;
  if (LormErr err = OwnedDirLocked(server, from_id, from_key); err != LormErr_OK) return err;
  auto to_path = path_of_id_.find(to_id);
  if (to_path == path_of_id_.end()) return LormErr_DontExist;
  if (new_name.empty() || new_name.find('/') != std::string::npos) return LormErr_InvalidArgument;
  const std::string old_key = from_key + "/" + old_name;
  const std::string new_key = to_path->second + "/" + new_name;
  if (!entries_.count(old_key)) return LormErr_DontExist;
  if (old_key == new_key) return LormErr_OK;
  if (entries_.count(new_key)) return LormErr_AlreadyExist;
  // A directory cannot move below itself.
  if (new_key.starts_with(old_key + "/")) return LormErr_InvalidArgument;
  // The entry, then its descendants: keys of one prefix sort together.
  std::vector<std::string> moved{old_key};
  // The slash keeps siblings out: /a/bc starts with /a/b but is not below it. The scan also has to
  // start here and not at /a/b, since a key such as /a/b-x sorts between the two.
  const std::string below = old_key + "/";
  for (auto it = entries_.lower_bound(below); it != entries_.end() && it->first.starts_with(below); ++it)
    moved.push_back(it->first);
  for (const std::string& key : moved) {
    auto node = entries_.extract(key);
    // Moving /a/b to /c turns /a/b/x into /c plus /x.
    node.key() = new_key + key.substr(old_key.size());
    path_of_id_[node.mapped().info.entry_id] = node.key();
    // A made directory outlives rebuilds under its new path.
    if (auto was_made = made_.extract(key)) {
      was_made.key() = node.key();
      made_.insert(std::move(was_made));
    }
    entries_.insert(std::move(node));
  }
  TreeEntry& entry = entries_.at(new_key);
  entry.info.file_name = new_name;
  entry.info.parent_entry_id = to_id;
  // made_ has a copy of its own; with the old file_name in it, the next rebuild would list the
  // entry under a name that has no key.
  if (auto made = made_.find(new_key); made != made_.end()) made->second.info = entry.info;
  DropChildLocked(from_id, old_name);
  // Even a rename within one directory gives a new cursor at the end, so a listing under way can
  // meet the entry a second time.
  AddChildLocked(to_id, new_name);
  return LormErr_OK;
}

std::optional<EntryInfo> SimNamespace::Entry(const std::string& path) {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  auto at = entries_.find(Prefix(Components(path), Components(path).size()));
  if (at == entries_.end()) return std::nullopt;
  return at->second.info;
}

}  // namespace sim
