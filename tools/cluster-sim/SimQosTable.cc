/*
 * Answers the add, delete, list and SLA requests from two in-memory stores: QoS records keyed by
 * cnt, time and nid, and a list of seeded SLA records. Seeding and the handlers share both stores
 * under one mutex. Add, Delete and Sla first take a scripted result and, if there is one, return
 * it without touching the stores; List takes none.
 */
#include "cluster-sim/SimQosTable.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "cluster-sim/SimNamespace.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/qos/QosMsgs.h"

namespace sim {

namespace {

// The loop also runs when `at` equals the text's size, so empty text or a trailing comma yields an
// empty field and fails. For "1,2" the fields start at 0 and 2, and `at` then becomes 4, past the
// size of 3. On failure `out` keeps the figures read before the bad field.
bool ParseFigures(const std::string& text, std::vector<uint64_t>* out) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string field = text.substr(at, comma - at);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
    out->push_back(std::strtoull(field.c_str(), nullptr, 10));
    at = comma + 1;
  }
  return true;
}

}  // namespace

// A record with a key already present replaces the old one. The kMaxRecords limit is not applied
// here, only in Add.
void SimQosTable::Seed(const std::vector<QosData>& records) {
  std::lock_guard lock(mutex_);
  for (const QosData& r : records) records_[{r.cnt, r.time, r.nid}] = r;
}

std::vector<QosData> SimQosTable::Records() const {
  std::lock_guard lock(mutex_);
  std::vector<QosData> out;
  for (const auto& [key, record] : records_) out.push_back(record);
  return out;
}

void SimQosTable::SeedSla(QosSlaRecord record) {
  std::lock_guard lock(mutex_);
  sla_.push_back(std::move(record));
}

bool SimQosTable::SeedSla(const std::string& text) {
  // Splitting at the last colon lets the path hold colons itself: "/a:b:1,2,3,4,5,6,7" gives the
  // path "/a:b" and seven figures.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::vector<uint64_t> f;
  if (!ParseFigures(text.substr(colon + 1), &f) || f.size() != 7) return false;
  QosSlaRecord record;
  record.path = text.substr(0, colon);
  record.read_bytes_ps = f[0];
  record.write_bytes_ps = f[1];
  record.total_bytes_ps = f[2];
  record.read_times_ps = f[3];
  record.write_times_ps = f[4];
  record.total_times_ps = f[5];
  record.mds_ops = f[6];
  SeedSla(std::move(record));
  return true;
}

// The SLA handler keeps `names` as a plain pointer, so it must stay valid as long as requests can
// arrive; null is allowed and leaves paths unresolved.
void SimQosTable::Install(ClusterSim& cluster, SimNamespace* names) {
  cluster.SetHandler(AddQosInfoMsg::kType, [this](const SimRequest& req) { return Add(req); });
  cluster.SetHandler(DeleteQosInfoMsg::kType, [this](const SimRequest& req) { return Delete(req); });
  cluster.SetHandler(ListQosInfoMsg::kType, [this](const SimRequest& req) { return List(req); });
  cluster.SetHandler(GetSlaDataMsg::kType, [this, names](const SimRequest& req) { return Sla(req, names); });
}

std::unique_ptr<NetMessage> SimQosTable::Add(const SimRequest& req) {
  auto resp = std::make_unique<AddQosInfoRespMsg>();
  if (auto scripted = script_.Take(req.msg_type)) {
    resp->int_value = *scripted;
    return resp;
  }
  const auto* ask = req.As<AddQosInfoMsg>();
  std::lock_guard lock(mutex_);
  const Key key{ask->qos.cnt, ask->qos.time, ask->qos.nid};
  // A full table still accepts an add whose key exists, because that replaces a record and does
  // not grow the table.
  if (!records_.count(key) && records_.size() >= kMaxRecords) {
    resp->int_value = LormErr_QuantityExceeded;
    return resp;
  }
  QosData& record = records_[key];
  record = ask->qos;
  record.extension.clear();
  return resp;
}

std::unique_ptr<NetMessage> SimQosTable::Delete(const SimRequest& req) {
  auto resp = std::make_unique<DeleteQosInfoRespMsg>();
  if (auto scripted = script_.Take(req.msg_type)) {
    resp->int_value = *scripted;
    return resp;
  }
  const auto* ask = req.As<DeleteQosInfoMsg>();
  std::lock_guard lock(mutex_);
  size_t removed = 0;
  // This mode erases by key, so at most one record goes; the path modes can remove several, since
  // different keys may carry the same path.
  if (ask->mode == DeleteQosInfoMsg::kModeDir) {
    removed = records_.erase({ask->cnt, ask->time, ask->nid});
  } else {
    const bool subtree = ask->mode == DeleteQosInfoMsg::kModeRecursive;
    removed = std::erase_if(records_, [&](const auto& entry) {
      const std::string& path = entry.second.path;
      return subtree ? path.compare(0, ask->path.size(), ask->path) == 0 : path == ask->path;
    });
  }
  resp->int_value = removed ? LormErr_OK : LormErr_DontExist;
  return resp;
}

std::unique_ptr<NetMessage> SimQosTable::List(const SimRequest& req) const {
  const auto* ask = req.As<ListQosInfoMsg>();
  auto resp = std::make_unique<ListQosInfoRespMsg>();
  resp->query_type = ask->query_type;
  std::lock_guard lock(mutex_);
  if (ask->query_type == ListQosInfoMsg::kQueryByEntryId) {
    auto found = records_.find({ask->cnt, ask->time, ask->nid});
    // An unknown key leaves the answer's record as it was constructed; no error code is set.
    if (found != records_.end()) resp->qos = found->second;
    return resp;
  }
  for (const auto& [key, record] : records_)
    if (ask->query_type == ListQosInfoMsg::kQueryAll || record.path == ask->mnt_path) resp->qos_list.push_back(record);
  // The list's sort is stable, so records with equal paths stay in the table's order.
  resp->qos_list.sort([](const QosData& a, const QosData& b) { return a.path < b.path; });
  return resp;
}

std::unique_ptr<NetMessage> SimQosTable::Sla(const SimRequest& req, SimNamespace* names) {
  auto resp = std::make_unique<GetSlaDataRespMsg>();
  if (auto scripted = script_.Take(req.msg_type)) {
    resp->result = *scripted;
    return resp;
  }
  const auto* ask = req.As<GetSlaDataMsg>();
  std::vector<QosSlaRecord> seeded;
  {
    // Working on a copy leaves the seeded records unresolved, so each request looks their entry
    // ids up afresh and follows changes of the tree.
    std::lock_guard lock(mutex_);
    seeded = sla_;
  }
  // Resolved outside the table's lock: the namespace takes its own.
  for (QosSlaRecord& record : seeded) {
    // An id given when seeding takes precedence over the path lookup.
    if (!record.entry_info.empty() || !names) continue;
    if (auto entry = names->Entry(record.path)) record.entry_info = entry->entry_id;
  }
  const bool all = (ask->feature_flags & GetSlaDataMsg::kAllDirs) != 0;
  for (QosSlaRecord& record : seeded)
    if (all || record.entry_info == ask->entry_id) resp->records.push_back(std::move(record));
  // Finding nothing is an error only when one directory was asked for; a request for all
  // directories succeeds with an empty list.
  if (resp->records.empty() && !all) resp->result = LormErr_DontExist;
  return resp;
}

}  // namespace sim
