/*
 * Keeps bucket links, their past runs, purge records and per-entry settings in maps and answers
 * link, file, key-value and entry requests from them. Each handler takes the one mutex, then asks
 * the result script; a scripted result replaces the computed one and leaves the stored state
 * alone. Link operations go on to ApplyLinkOp, which changes the link maps with the lock already
 * held. The two metadata paths meet in the key-value map: an accepted S3 info request adds a purge
 * record that the key-value request later lists or removes.
 */
#include "cluster-sim/SimLinkTable.h"

#include <algorithm>

#include "common/toolkit/LormErr.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"

namespace sim {

using s3link::BucketLink;
using s3link::BucketLinkOp;
using s3link::BucketLinkOpMsg;
using s3link::BucketLinkOpRespMsg;

namespace sim_link_table {
namespace {

// The kind of run a run record's state belongs to: imports, exports, or
// neither (nullopt).
std::optional<bool> RunIsImport(uint8_t state) {
  switch (state) {
    case s3link::BucketLinkState::kImporting:
    case s3link::BucketLinkState::kImported:
    case s3link::BucketLinkState::kImported2:
    case s3link::BucketLinkState::kImportFailed:
      return true;
    case s3link::BucketLinkState::kExporting:
    case s3link::BucketLinkState::kExported:
    case s3link::BucketLinkState::kExportFailed:
      return false;
  }
  // A state outside both groups gives no kind, and the caller then files no past run.
  return std::nullopt;
}

// Result-only answers carry their result as the single value.
template <typename Resp>
std::unique_ptr<NetMessage> ResultAnswer(int32_t result) {
  auto resp = std::make_unique<Resp>();
  resp->int_value = result;
  return resp;
}

}  // namespace
}  // namespace sim_link_table

// Resets links, runs, calls and the id counter only. Heartbeats, scripts, paging, the job agent,
// stubs, key-value entries and entry settings carry over.
void SimLinkTable::Seed(const std::vector<BucketLink>& links, const std::vector<SimLinkRun>& runs) {
  std::lock_guard lock(mutex_);
  links_.clear();
  runs_.clear();
  calls_.clear();
  next_id_ = 1;
  for (const BucketLink& link : links) {
    links_[link.link_id] = link;
    // Keeps new ids above all seeded ones, whatever their order: links 7 and 3 make the next id 8,
    // and an empty seed leaves it at 1.
    next_id_ = std::max(next_id_, link.link_id + 1);
  }
  for (const SimLinkRun& run : runs) runs_[{run.link_id, run.import}].push_back(run.run);
}

std::vector<uint32_t> SimLinkTable::Heartbeats() const {
  std::lock_guard lock(mutex_);
  return heartbeats_;
}

void SimLinkTable::SetJobAgent(uint32_t agent) {
  std::lock_guard lock(mutex_);
  job_agent_ = agent;
}

void SimLinkTable::SetPaging(SimLinkPaging paging) {
  std::lock_guard lock(mutex_);
  paging_ = paging;
}

// Expects mutex_ to be held. A link that already has an agent keeps it, and a job agent of 0
// leaves the link unassigned.
void SimLinkTable::AssignJobAgent(BucketLink& link) const {
  if (link.working_agent != 0) return;
  if (link.state != s3link::BucketLinkState::kImporting && link.state != s3link::BucketLinkState::kExporting) return;
  link.working_agent = job_agent_;
}

std::vector<s3link::LinkHistory> SimLinkTable::Runs(uint32_t id, bool import) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find({id, import});
  return it == runs_.end() ? std::vector<s3link::LinkHistory>{} : it->second;
}

std::map<uint32_t, BucketLink> SimLinkTable::Links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::optional<BucketLink> SimLinkTable::Link(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = links_.find(id);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

std::list<S3LinkCfg> SimLinkTable::S3LinkCfgs() const {
  std::lock_guard lock(mutex_);
  std::list<S3LinkCfg> cfgs;
  for (const auto& [id, link] : links_) {
    S3LinkCfg& cfg = cfgs.emplace_back();
    cfg.link_id = id;
    // A bucket id of 0 counts as not set, which makes the export bucket the fallback.
    cfg.bucket.bucket_id = link.import_cfg.bucket_id ? link.import_cfg.bucket_id : link.export_cfg.bucket_id;
  }
  return cfgs;
}

std::vector<SimLinkCall> SimLinkTable::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SimLinkTable::MarkLinkStub(const std::string& parent_entry_id, const std::string& name, EntryInfo file) {
  std::lock_guard lock(mutex_);
  stubs_[{parent_entry_id, name}] = std::move(file);
}

void SimLinkTable::SetKvEntries(std::map<std::string, std::string> entries) {
  std::lock_guard lock(mutex_);
  kv_ = std::move(entries);
  // Forgets which server wrote which key, so all the new entries count as seeded. A port left from
  // an earlier record with the same key would hide the new entry from the other servers.
  kv_server_.clear();
}

std::map<std::string, std::string> SimLinkTable::KvEntries() const {
  std::lock_guard lock(mutex_);
  return kv_;
}

std::optional<SimEntrySets> SimLinkTable::EntrySets(const std::string& entry_id) const {
  std::lock_guard lock(mutex_);
  auto it = entry_sets_.find(entry_id);
  if (it == entry_sets_.end()) return std::nullopt;
  return it->second;
}

void SimLinkTable::Install(ClusterSim& cluster) {
  cluster.SetHandler(kLinkOpType, [this](const SimRequest& req) { return LinkOp(req); });
  cluster.SetHandler(s3link::BucketLinkFileOpMsg::kType, [this](const SimRequest& req) { return FileOp(req); });
  cluster.SetHandler(LinkKvMsg::kType, [this](const SimRequest& req) { return LinkKv(req); });
  for (uint16_t type : {RefreshEtagMsg::kType, SetFileS3InfoMsg::kType, SetFileHotSizeMsg::kType, SetDentryMsg::kType})
    cluster.SetHandler(type, [this](const SimRequest& req) { return EntrySet(req); });
}

std::unique_ptr<NetMessage> SimLinkTable::LinkOp(const SimRequest& req) {
  const auto* ask = req.As<BucketLinkOpMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<BucketLinkOpRespMsg>();
  // Echoes the requested id by default; a successful create replaces it with the new one.
  resp->link_id = ask->link.link_id;
  std::lock_guard lock(mutex_);
  // Recording comes before the script lookup, so a call answered by a script is still seen.
  // Operations that only read a record or a listing are not recorded, apart from History.
  switch (ask->op.op) {
    case BucketLinkOp::kCreateLink:
    case BucketLinkOp::kDeleteLink:
    case BucketLinkOp::kUpdateLink:
    case BucketLinkOp::kSubscribeLink:
    case BucketLinkOp::kUnSubscribeLink:
    case BucketLinkOp::kHistory:
    case BucketLinkOp::kCleanLink:
      calls_.push_back({ask->op, ask->link, ask->feature_flags});
      break;
  }
  if (auto scripted = script_.Take(kLinkOpType, ask->op.Code())) {
    resp->result = *scripted;
    return resp;
  }
  resp->result = ApplyLinkOp(*ask, *resp);
  return resp;
}

int32_t SimLinkTable::ApplyLinkOp(const BucketLinkOpMsg& ask, BucketLinkOpRespMsg& resp) {
  const uint32_t id = ask.link.link_id;
  // Looked up once for all operations; each case decides for itself whether a missing link is an
  // error.
  auto held = links_.find(id);
  switch (ask.op.op) {
    case BucketLinkOp::kCreateLink: {
      // The record goes in under the next id, and its own link_id is then overwritten so that key
      // and record agree. With next_id_ at 8, the link is stored as 8 and the counter moves to 9,
      // whatever id the request carried.
      BucketLink& link = links_[next_id_] = ask.link;
      link.link_id = next_id_++;
      // A new link starts New, as the management server makes it.
      if (link.state == s3link::BucketLinkState::kInvalid) link.state = s3link::BucketLinkState::kNew;
      resp.link_id = link.link_id;
      return 0;
    }
    case BucketLinkOp::kDeleteLink:
      if (held == links_.end()) return kENOENT;
      links_.erase(held);
      return 0;
    case BucketLinkOp::kStatLink:
      if (held == links_.end()) return kENOENT;
      resp.links.insert(*held);
      return 0;
    case BucketLinkOp::kListLinks:
      if (id == 0) {
        // The server's first page: the rest comes through ListPartLinks.
        for (const auto& held_link : links_) {
          if (resp.links.size() == kListPage) break;
          resp.links.insert(held_link);
        }
        return 0;
      }
      if (held == links_.end()) return kENOENT;
      resp.links.insert(*held);
      return 0;
    case BucketLinkOp::kListPartLinks:
      // ListPart subtracts 1 from the page number and may divide by the page size, so neither may
      // be 0 when it is called.
      if (ask.page_number == 0 || ask.page_size == 0) return kEINVAL;
      ListPart(ask, resp);
      return 0;
    case BucketLinkOp::kUpdateLink: {
      // The request is const, so the merge gets local copies. The run filed below is read from the
      // copy after the merge.
      BucketLink carried = ask.link;
      BucketLinkOp op = ask.op;
      // Handled before the check for a missing link, because a heartbeat succeeds without one.
      if (op.sub_op == BucketLinkOp::kHeartbeat) {
        heartbeats_.push_back(carried.working_agent);
        if (held != links_.end()) held->second.working_agent = carried.working_agent;
        return 0;
      }
      if (held == links_.end()) return kENOENT;
      held->second.Update(carried, op);
      // Must follow the merge, since the helper looks at the new state to see whether a job is
      // starting.
      if (op.sub_op == BucketLinkOp::kState) AssignJobAgent(held->second);
      const s3link::LinkHistory& run = carried.history;
      // An end time of "--" marks a run that is still going; it stays only in the link's current
      // record. The run's own state then tells whether it is filed as an import or an export.
      if (op.sub_op == BucketLinkOp::kUpdateHistory && run.end_time != "--")
        if (std::optional<bool> import = sim_link_table::RunIsImport(run.state)) runs_[{id, *import}].push_back(run);
      return 0;
    }
    case BucketLinkOp::kHistory:
      // The flag is set even for an unknown id, whose answer is result 0 with no link and no runs.
      resp.feature_flags |= BucketLinkOpRespMsg::kWithHistory;
      if (held != links_.end()) {
        resp.links.insert(*held);
        auto past = runs_.find({id, ask.import_history});
        if (past != runs_.end()) resp.history.assign(past->second.begin(), past->second.end());
      }
      return 0;
    case BucketLinkOp::kSubscribeLink:
    case BucketLinkOp::kUnSubscribeLink:
      // An unknown id is passed over and still answered 0, unlike in UpdateLink.
      if (held != links_.end()) {
        BucketLink carried = ask.link;
        BucketLinkOp op = ask.op;
        held->second.Update(carried, op);
      }
      return 0;
    case BucketLinkOp::kCleanLink:
      return 0;
    default:
      return kEOPNOTSUPP;
  }
}

// Runs under the caller's lock, which keeps the collected iterators valid. Matches are gathered in
// full first, because both the page position and the total count matching records, not all links.
void SimLinkTable::ListPart(const BucketLinkOpMsg& ask, BucketLinkOpRespMsg& resp) const {
  const bool filtered = (ask.feature_flags & BucketLinkOpMsg::kWithSearchKey) && !ask.search_key.empty();
  std::vector<std::map<uint32_t, BucketLink>::const_iterator> matching;
  for (auto it = links_.begin(); it != links_.end(); ++it)
    if (!filtered || it->second.root_dir.find(ask.search_key) != std::string::npos) matching.push_back(it);
  // Pages count from 1, so page 3 of size 10 starts at index 20. The product is computed as
  // size_t, which on 64-bit platforms keeps large page numbers from wrapping.
  size_t first = size_t{ask.page_number - 1u} * ask.page_size;
  // Rounds the last index down to a page start: with 25 matches and size 10, page 5 would start at
  // 40 and becomes (24 / 10) * 10 = 20, the last five records. The empty case is excluded because
  // size() - 1 would wrap around.
  if (paging_.repeat_last_page && first >= matching.size() && !matching.empty())
    first = (matching.size() - 1) / ask.page_size * ask.page_size;
  // A start past the end adds nothing, which gives an empty page with result 0.
  for (size_t i = first; i < matching.size() && resp.links.size() < ask.page_size; ++i) resp.links.insert(*matching[i]);
  if (ask.feature_flags & BucketLinkOpMsg::kAskTotal) {
    resp.feature_flags |= BucketLinkOpRespMsg::kWithTotal;
    // Counts over all matches, not just this page. Deleted records are still listed in the pages
    // even when the total leaves them out.
    resp.total = static_cast<uint32_t>(std::count_if(matching.begin(), matching.end(), [this](const auto& it) {
      return !paging_.total_without_deleted || it->second.state != BucketLink::kStateDeleted;
    }));
  }
}

std::unique_ptr<NetMessage> SimLinkTable::FileOp(const SimRequest& req) {
  const auto* ask = req.As<s3link::BucketLinkFileOpMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<s3link::BucketLinkFileOpRespMsg>();
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, SimResultScript::kAnyOp)) {
    resp->result = *scripted;
    return resp;
  }
  // The flag tells a repeated request, which brings the file's own entry along, from a first one.
  const bool second_attempt = ask->feature_flags & s3link::BucketLinkFileOpMsg::kWithFileInfo;
  auto stub = stubs_.find({ask->parent_info.Get().entry_id, ask->name});
  // A first attempt at a stub is refused, but the answer carries the stub's entry, which the
  // caller can send back in its second attempt. That attempt skips this branch, so the same file
  // is not refused again.
  if (!second_attempt && stub != stubs_.end()) {
    resp->result = LormErr_RofFile;
    resp->feature_flags = s3link::BucketLinkFileOpRespMsg::kWithEntryInfo;
    resp->entry_info.own = stub->second;
  } else if (second_attempt) {
    resp->feature_flags = s3link::BucketLinkFileOpRespMsg::kWithEntryInfo;
    resp->entry_info.own = ask->file_info.Get();
  }
  return resp;
}

std::unique_ptr<NetMessage> SimLinkTable::LinkKv(const SimRequest& req) {
  const auto* ask = req.As<LinkKvMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<LinkKvRespMsg>();
  resp->op = ask->op;
  std::lock_guard lock(mutex_);
  if (auto scripted = script_.Take(req.msg_type, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  const std::string& prefix = ask->prefix;
  // An empty prefix matches every key, and a key shorter than the prefix does not match.
  auto under_prefix = [&prefix](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; };
  // Each metadata server sees the records written at it and the seeded ones.
  auto held_here = [this, &req](const std::string& key) {
    auto written = kv_server_.find(key);
    return written == kv_server_.end() || written->second == req.local_port;
  };
  if (ask->op == LinkKvMsg::kList) {
    // A size of 0 or less asks for the full page, and larger ones are capped: 5000 gives 1000.
    const size_t limit = ask->size > 0 ? std::min<size_t>(static_cast<size_t>(ask->size), kKvPage) : kKvPage;
    // The key is the last one already seen, so listing resumes strictly after it: with a/1, a/2
    // and a/3 under prefix a/, key a/2 starts at a/3. A key that sorts before the prefix is
    // ignored, as starting there could meet a foreign key and end the loop at once.
    auto it = !ask->key.empty() && ask->key >= prefix ? kv_.upper_bound(ask->key) : kv_.lower_bound(prefix);
    // Keys are sorted, so those under the prefix lie together and the first one outside ends the
    // listing.
    for (; it != kv_.end() && under_prefix(it->first) && resp->values.size() < limit; ++it) {
      // Another server's entry neither uses up the page nor becomes the last key.
      if (!held_here(it->first)) continue;
      resp->values.push_back(it->second);
      resp->last_key = it->first;
    }
  } else if (ask->op == LinkKvMsg::kDeleteRange) {
    for (auto it = kv_.lower_bound(prefix); it != kv_.end() && under_prefix(it->first);) {
      if (!held_here(it->first)) {
        ++it;
        continue;
      }
      // The port record goes first because it is found through the iterator's key, which is gone
      // once the entry itself is erased.
      kv_server_.erase(it->first);
      it = kv_.erase(it);
    }
  } else {
    resp->result = LormErr_InvalidArgument;
  }
  return resp;
}

std::unique_ptr<NetMessage> SimLinkTable::EntrySet(const SimRequest& req) {
  std::lock_guard lock(mutex_);
  // Taken once before the request's type is known, so a counted script is used up once per
  // request.
  const int32_t result = script_.Take(req.msg_type, SimResultScript::kAnyOp).value_or(0);
  // A refused request sets nothing.
  auto sets_of = [&](const EntryInfo& entry) -> SimEntrySets* {
    // The first accepted request for an entry creates its settings; later ones replace only their
    // own part and keep the rest.
    return result == 0 ? &entry_sets_[entry.entry_id] : nullptr;
  };
  if (const auto* etag = req.As<RefreshEtagMsg>()) {
    if (SimEntrySets* sets = sets_of(etag->entry_info.Get())) sets->etag = SimEtagRefresh{etag->etag, etag->full_path};
    auto resp = std::make_unique<RefreshEtagRespMsg>();
    // A refused refresh still carries the file size and etag from the request; only the result
    // differs.
    resp->result = result;
    resp->file_size = etag->file_size;
    resp->new_etag = etag->etag;
    return resp;
  }
  if (const auto* info = req.As<SetFileS3InfoMsg>()) {
    if (SimEntrySets* sets = sets_of(info->entry_info.Get())) {
      sets->s3_info = SimFileS3Info{info->layer, info->etag, info->s3_key, info->kv_key, info->path};
      // The purge key becomes a purge record that 1226 lists and drops.
      if ((info->feature_flags & SetFileS3InfoMsg::kWithKvKey) && !info->kv_key.empty()) {
        // A repeated purge key replaces the path and moves the record to the server that wrote it
        // last.
        kv_[info->kv_key] = info->path;
        kv_server_[info->kv_key] = req.local_port;
      }
    }
    return sim_link_table::ResultAnswer<SetFileS3InfoRespMsg>(result);
  }
  if (const auto* hot = req.As<SetFileHotSizeMsg>()) {
    if (SimEntrySets* sets = sets_of(hot->entry_info.Get())) sets->hot_size = hot->hot_size;
    return sim_link_table::ResultAnswer<SetFileHotSizeRespMsg>(result);
  }
  if (const auto* dentry = req.As<SetDentryMsg>()) {
    if (SimEntrySets* sets = sets_of(dentry->entry_info.Get())) {
      // Link id 0 is stored like any other, so a cleared mark stays visible under its name instead
      // of disappearing.
      sets->dentries[dentry->name] = dentry->link_id;
      // Runs with mutex_ held, and that mutex is not recursive: a hook that calls a locking member
      // of this table would deadlock.
      if (dentry_hook_) dentry_hook_(dentry->entry_info.Get().entry_id, dentry->name, dentry->link_id);
    }
    auto resp = std::make_unique<SetDentryRespMsg>();
    resp->result = result;
    return resp;
  }
  // Reached only when the request is none of the four message types handled above.
  return nullptr;
}

}  // namespace sim
