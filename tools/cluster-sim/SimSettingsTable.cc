/*
 * Answers reads and writes of three settings keys from a map of texts, and audit queries from that
 * map or from a per-port override. Install claims only those keys of the config message. Config
 * looks for a scripted result first and then reads or passes the request to Write, which merges
 * audit events into the stored value and replaces other values whole. Handlers and setters share
 * one mutex, so a read or an audit query sees a write entirely or not at all.
 */
#include "cluster-sim/SimSettingsTable.h"

#include <algorithm>

#include "common/toolkit/StringTk.h"
#include "net/messages/access/AccessMsgs.h"
#include "net/messages/config/ConfigMsg.h"

namespace sim {
namespace {

constexpr int32_t kInvalidArgument = 20;
const char kLogAudit[] = "log_audit";
const char kCidrPriority[] = "cidr_priority";
const char kFlushWorkPause[] = "flush_work_pause";

bool IsSettingsKey(const std::string& key) {
  return key == kLogAudit || key == kCidrPriority || key == kFlushWorkPause;
}

// "<events>:<file>" split at its last ":"; none without one.
std::optional<std::pair<std::string, std::string>> SplitAudit(const std::string& value) {
  // "a,b:/x:y" gives "a,b:/x" and "y", so the file part can hold no colon.
  size_t colon = value.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(value.substr(0, colon), value.substr(colon + 1));
}

std::vector<std::string> Events(const std::string& text) {
  std::vector<std::string> events;
  StringTk::explodeEx(text, ',', true, &events);
  return events;
}

std::string Join(const std::vector<std::string>& events) {
  std::string text;
  for (const std::string& e : events) text += (text.empty() ? "" : ",") + e;
  return text;
}

}  // namespace

std::optional<std::string> SimSettingsTable::Value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void SimSettingsTable::SetValue(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

void SimSettingsTable::SetServerAudit(uint16_t port, std::string events, std::string path) {
  std::lock_guard lock(mutex_);
  server_audit_[port] = {std::move(events), std::move(path)};
}

void SimSettingsTable::Install(ClusterSim& cluster) {
  cluster.SetHandlerFor(
      ConfigMsg::kType,
      [](const SimRequest& req) {
        // A message that did not decode as ConfigMsg is declined here, which is why Config can use
        // its pointer unchecked.
        const auto* ask = req.As<ConfigMsg>();
        return ask && IsSettingsKey(ask->key);
      },
      [this](const SimRequest& req) { return Config(req); });
  cluster.SetHandler(ListLogAuditInfoMsg::kType, [this](const SimRequest& req) { return ListAudit(req); });
}

std::unique_ptr<NetMessage> SimSettingsTable::Config(const SimRequest& req) {
  const auto* ask = req.As<ConfigMsg>();
  auto resp = std::make_unique<ConfigRespMsg>();
  resp->feature_flags = ConfigRespMsg::kWithNumberMap | ConfigRespMsg::kWithTextMap;
  // Taken before the operation is looked at, so a scripted write leaves the stored value as it
  // was.
  if (auto scripted = script_.Take(ConfigMsg::kType, ask->op)) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  if (ask->op == ConfigMsg::kOpRead) {
    auto it = values_.find(ask->key);
    // A key without a value adds nothing to the map, and the result is left as it was constructed.
    if (it != values_.end()) resp->number_map[ConfigRespMsg::kValueKey] = it->second;
  } else if (ask->op == ConfigMsg::kOpWrite) {
    // Write takes no lock itself and relies on the one held here.
    resp->result = Write(*ask);
  } else {
    resp->result = kInvalidArgument;
  }
  return resp;
}

int32_t SimSettingsTable::Write(const ConfigMsg& msg) {
  if (msg.key != kLogAudit) {
    values_[msg.key] = msg.value;
    return 0;
  }
  auto asked = SplitAudit(msg.value);
  // Returning before values_ is touched keeps the earlier setting when the text has no colon.
  if (!asked) return kInvalidArgument;
  std::vector<std::string> held;
  auto it = values_.find(kLogAudit);
  // SetValue stores text unchecked, so a held value without a colon counts as having no events.
  if (it != values_.end())
    if (auto split = SplitAudit(it->second)) held = Events(split->first);
  // All bits of kRemovalFlags must be set; with only some of them the message adds events.
  const bool removal = (msg.feature_flags & kRemovalFlags) == kRemovalFlags;
  // With "a,b:/x" held, writing "b,c:/y" gives "a,b,c:/y", or "a:/y" as a removal. Adding a held
  // event or removing an absent one changes nothing, so a repeated write is harmless.
  for (const std::string& event : Events(asked->first)) {
    auto found = std::find(held.begin(), held.end(), event);
    if (removal && found != held.end()) held.erase(found);
    if (!removal && found == held.end()) held.push_back(event);
  }
  // The file comes from the new message in both cases, and the colon stays even when no events are
  // left, so the value can still be split.
  values_[kLogAudit] = Join(held) + ":" + asked->second;
  return 0;
}

std::unique_ptr<NetMessage> SimSettingsTable::ListAudit(const SimRequest& req) {
  auto resp = std::make_unique<ListLogAuditInfoRespMsg>();
  std::lock_guard lock(mutex_);
  // An override for the port wins outright and is not merged with the shared setting; log_audit
  // writes do not alter it.
  auto own = server_audit_.find(req.local_port);
  if (own != server_audit_.end()) {
    resp->events = own->second.first;
    resp->path = own->second.second;
    return resp;
  }
  auto it = values_.find(kLogAudit);
  if (it != values_.end()) {
    if (auto split = SplitAudit(it->second)) {
      resp->events = split->first;
      resp->path = split->second;
    }
  }
  return resp;
}

}  // namespace sim
