/*
 * Keeps a mutex-guarded table of client rules per path, grouped by rule type, and answers add,
 * delete and list requests from it. Add and Delete first turn the address or id text into a
 * temporary rule set, before taking the lock, then apply it to the table rule by rule, matching
 * entries by client and not by mode. Seed texts and network requests both go through Add, so they
 * get the same argument checks and the same replacement.
 */
#include "cluster-sim/SimAccessRules.h"

#include "admin/ClientAccessMapper.h"
#include "net/messages/access/AccessMsgs.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "net/messages/base/ResultRespMsgs.h"

namespace sim {
namespace {

// Any text other than the exact "rw" and "ro", the empty one included, gives the denied mode and
// no error. Seed therefore checks the mode text itself before calling Add.
int32_t ModeOf(const std::string& text) {
  if (text == "rw") return ClientAccessMode_ReadWrite;
  if (text == "ro") return ClientAccessMode_ReadOnly;
  return ClientAccessMode_Denied;
}

// The rules `ip` or `id` names, with `mode`; false for a bad text or for
// both or neither given.
bool RulesOf(const std::string& ip, const std::string& id, int32_t mode, ClientAccessTypeMap& rules) {
  // The two flags are equal when both texts are given and when both are missing, so one comparison
  // rejects both cases.
  if (ip.empty() == id.empty()) return false;
  // The check also fills `rules`; a text that passes but yields no rule counts as bad.
  if (!ip.empty()) return ClientAccessMapper::IsValidIP(ip, mode, rules) && !rules.empty();
  if (!ClientAccessMapper::IsValidID(id)) return false;
  ClientAccess rule = ClientAccessMapper::MakeRule(ClientAccess::kTypeClientId, 0, 0, 0, 0, mode);
  rule.client_id = id;
  // Filed under its own type, because Add and Delete use this key to find the matching set in the
  // table.
  rules[rule.type].rules.insert(rule);
  return true;
}

// Equal but for the mode.
bool SameClients(const ClientAccess& a, const ClientAccess& b) {
  if (a.type != b.type) return false;
  // The loop stops before the mode word, so a read-only and a read-write rule of one client
  // compare equal.
  for (size_t i = 0; i < ClientAccessMapper::kWordMode; i++)
    if (a.words[i] != b.words[i]) return false;
  if (a.IsClientId()) return a.client_id == b.client_id;
  if (a.IsIpv6()) return a.ipv6_words == b.ipv6_words;
  return true;
}

// Removes the rules of `set` that name the clients of `rule`; how many.
size_t EraseSameClients(std::set<ClientAccess>& set, const ClientAccess& rule) {
  // Walks the whole set, since a lookup with `rule` would go by the set's own ordering and not by
  // this comparison.
  return std::erase_if(set, [&](const ClientAccess& have) { return SameClients(have, rule); });
}

std::unique_ptr<NetMessage> ResultAnswer(std::unique_ptr<SimpleIntMsg> resp, int32_t result) {
  resp->int_value = result;
  return resp;
}

}  // namespace

int32_t SimAccessRules::Add(const std::string& path, const std::string& ip, const std::string& id,
                            const std::string& mode) {
  ClientAccessTypeMap rules;
  // Checked before table_[path] creates an entry, so a rejected add leaves no empty path behind.
  if (path.empty() || !RulesOf(ip, id, ModeOf(mode), rules)) return kInvalidArgument;
  std::lock_guard lock(mutex_);
  auto& types = table_[path];
  for (const auto& [type, of_type] : rules) {
    for (const ClientAccess& rule : of_type.rules) {
      // The old rule must go first: insert never overwrites, so it would stay beside the new one
      // or, if the set held them equal, keep it out. With "ro" stored for a client, adding "rw"
      // leaves one rule, "rw".
      EraseSameClients(types[type].rules, rule);
      types[type].rules.insert(rule);
    }
  }
  return kOk;
}

int32_t SimAccessRules::Delete(const std::string& path, const std::string& ip, const std::string& id) {
  ClientAccessTypeMap rules;
  // The mode is only a filler here: SameClients ignores it, so a rule is deleted whatever its
  // mode.
  if (!RulesOf(ip, id, ClientAccessMode_Denied, rules)) return kInvalidArgument;
  std::lock_guard lock(mutex_);
  auto found = table_.find(path);
  if (found == table_.end()) return kNoDataAvailable;
  size_t erased = 0;
  for (const auto& [type, of_type] : rules) {
    auto set = found->second.find(type);
    if (set == found->second.end()) continue;
    for (const ClientAccess& rule : of_type.rules) erased += EraseSameClients(set->second.rules, rule);
    // Emptied sets, and below them emptied paths, are dropped so that List does not return paths
    // without rules. The loop walks `rules`, so erasing from the table does not disturb it.
    if (set->second.rules.empty()) found->second.erase(set);
  }
  if (found->second.empty()) table_.erase(found);
  // One removed rule is enough for success, even when the text names several.
  return erased == 0 ? kNoDataAvailable : kOk;
}

ClientAccessMap SimAccessRules::List(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (path.empty()) return table_;
  ClientAccessMap answer;
  auto found = table_.find(path);
  if (found != table_.end()) answer.insert(*found);
  return answer;
}

bool SimAccessRules::Seed(const std::string& seed) {
  // Only the first three colons split the text, so the path cannot hold one. "id:rw:/a:x:y" has
  // them at 2, 5 and 8, giving "id", "rw", "/a" and the text "x:y".
  size_t kind_end = seed.find(':');
  if (kind_end == std::string::npos) return false;
  size_t mode_end = seed.find(':', kind_end + 1);
  if (mode_end == std::string::npos) return false;
  size_t path_end = seed.find(':', mode_end + 1);
  if (path_end == std::string::npos) return false;
  std::string kind = seed.substr(0, kind_end);
  std::string mode = seed.substr(kind_end + 1, mode_end - kind_end - 1);
  std::string path = seed.substr(mode_end + 1, path_end - mode_end - 1);
  std::string text = seed.substr(path_end + 1);
  if (mode != "rw" && mode != "ro" && mode != "denied") return false;
  if (kind == "ip") return Add(path, text, "", mode) == kOk;
  if (kind == "id") return Add(path, "", text, mode) == kOk;
  return false;
}

void SimAccessRules::Install(ClusterSim& cluster) {
  cluster.SetHandler(AddClientAccessMsg::kType, [this](const SimRequest& req) -> std::unique_ptr<NetMessage> {
    const auto* ask = req.As<AddClientAccessMsg>();
    if (!ask) return nullptr;
    return ResultAnswer(std::make_unique<AddClientAccessRespMsg>(), Add(ask->path, ask->ip, ask->id, ask->mode));
  });
  cluster.SetHandler(DeleteClientAccessMsg::kType, [this](const SimRequest& req) -> std::unique_ptr<NetMessage> {
    const auto* ask = req.As<DeleteClientAccessMsg>();
    if (!ask) return nullptr;
    return ResultAnswer(std::make_unique<DeleteClientAccessRespMsg>(), Delete(ask->path, ask->ip, ask->id));
  });
  cluster.SetHandler(ListClientAccessMapMsg::kType, [this](const SimRequest& req) -> std::unique_ptr<NetMessage> {
    const auto* ask = req.As<ListClientAccessMapMsg>();
    if (!ask) return nullptr;
    auto resp = std::make_unique<ListClientAccessMapRespMsg>();
    resp->access_map = List(ask->path);
    return resp;
  });
}

}  // namespace sim
