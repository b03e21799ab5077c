// FakeClientAccessPeer: a working in-memory master for the access-rule works.
// It keeps a rule map, parses added rules with the real mapper, answers a
// delete of a missing rule with NoDataAvailable, and records what was sent.
// Switches make the agent unprivileged, forget the master, or fail the
// exchanges. A gate can hold list requests until a number of them are inside
// at once (bounded), to show that concurrent calls run on their own works;
// `hold_lists` holds every list request until ReleaseLists (bounded), as a
// master that stopped answering does.
//
// Threading: every member is guarded by one mutex; safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "admin/ClientAccessMapper.h"
#include "admin/ClientAccessPeer.h"

class FakeClientAccessPeer : public ClientAccessPeer {
 public:
  struct Sent {
    std::string kind;  // "add", "delete" or "list"
    std::string path, ip, id, mode_text;
    bool operator==(const Sent&) const = default;
  };

  // Runs `f` under the fake's mutex.
  template <typename F>
  auto Locked(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }

  bool HasRootPrivileges() override {
    return Locked([&] { return root; });
  }
  void RefreshClusterMap() override {}
  bool HasMasterMgr() override {
    return Locked([&] { return master; });
  }
  LormErr LookupEntry(const std::string& path, EntryInfo& entry) override {
    return Locked([&] {
      entry = EntryInfo();
      if (dirs.count(path)) {
        entry.entry_type = EntryInfo::kTypeDirectory;
      } else if (files.count(path)) {
        entry.entry_type = EntryInfo::kTypeRegular;
      } else {
        return LormErr_DontExist;
      }
      return LormErr_OK;
    });
  }

  std::optional<int32_t> AddClientAccess(const std::string& path, const std::string& ip, const std::string& id,
                                         const std::string& mode_text) override {
    std::lock_guard lock(mutex_);
    sent.push_back({"add", path, ip, id, mode_text});
    if (fail_exchange) return std::nullopt;
    int32_t mode = mode_text == "rw" ? 2 : (mode_text == "ro" ? 1 : 0);
    ClientAccessTypeMap parsed;
    if (!ip.empty()) {
      if (!ClientAccessMapper::IsValidIP(ip, mode, parsed)) return 20;
    } else {
      ClientAccess rule = ClientAccessMapper::MakeRule(IDClient, 0, 0, 0, 0, mode);
      rule.client_id = id;
      parsed[IDClient].rules.insert(rule);
    }
    for (auto& [type, set] : parsed) rules[path][type].rules.insert(set.rules.begin(), set.rules.end());
    return 0;
  }

  std::optional<int32_t> DeleteClientAccess(const std::string& path, const std::string& ip,
                                            const std::string& id) override {
    std::lock_guard lock(mutex_);
    sent.push_back({"delete", path, ip, id, ""});
    if (fail_exchange) return std::nullopt;
    auto at = rules.find(path);
    if (at == rules.end()) return 28;
    size_t removed = 0;
    for (auto& entry : at->second) {
      const auto type = entry.first;
      std::erase_if(entry.second.rules, [&](const ClientAccess& rule) {
        bool match = type == IDClient ? rule.client_id == id : MatchesIp(rule, ip);
        removed += match;
        return match;
      });
    }
    std::erase_if(at->second, [](const auto& entry) { return entry.second.rules.empty(); });
    if (at->second.empty()) rules.erase(at);
    return removed ? 0 : 28;
  }

  std::optional<ClientAccessMap> ListClientAccess(const std::string& path) override {
    std::unique_lock lock(mutex_);
    sent.push_back({"list", path, "", "", ""});
    if (fail_exchange) return std::nullopt;
    lists_inside_++;
    cond_.notify_all();
    bool all_inside = cond_.wait_for(lock, std::chrono::seconds(10), [&] { return lists_inside_ >= list_gate; });
    if (!all_inside) return std::nullopt;
    if (!cond_.wait_for(lock, std::chrono::seconds(60), [&] { return !hold_lists; })) return std::nullopt;
    ClientAccessMap answer;
    if (auto at = rules.find(path); at != rules.end()) answer[path] = at->second;
    return answer;
  }

  void ReleaseLists() {
    std::lock_guard lock(mutex_);
    hold_lists = false;
    cond_.notify_all();
  }
  // True once `n` list requests have come in (bounded wait).
  bool WaitForLists(int n) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(10), [&] { return lists_inside_ >= n; });
  }

  // Guarded by the mutex; set by tests before the calls.
  bool root = true;
  bool master = true;
  bool fail_exchange = false;
  int list_gate = 0;
  bool hold_lists = false;
  std::set<std::string> dirs{"/", "/a", "/a/b", "/data"};
  std::set<std::string> files{"/file", "/data/file"};
  ClientAccessMap rules;
  std::vector<Sent> sent;

 private:
  static bool MatchesIp(const ClientAccess& rule, const std::string& ip) {
    ClientAccessTypeMap parsed;
    if (!ClientAccessMapper::IsValidIP(ip, 0, parsed)) return false;
    for (auto& [type, set] : parsed) {
      for (ClientAccess candidate : set.rules) {
        // The mode does not tell rules apart.
        candidate.words[ClientAccessMapper::kWordMode] = rule.words[ClientAccessMapper::kWordMode];
        if (!(candidate < rule) && !(rule < candidate)) return true;
      }
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  int lists_inside_ = 0;
};
