// The store half of ClientAccessMapper: adding and deleting rules, the
// lookups, and the etcd save and load. It sits apart from the rule syntax so
// that programs using only the syntax (the stand-in cluster) do not link the
// etcd client.
#include <cstring>
#include <vector>

#include "admin/ClientAccessMapper.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "etcd/ETCDClient.h"
#include "net/msg/Fields.h"

namespace client_access_mapper_store {
namespace {

int32_t ModeOfText(const std::string& text) {
  if (text == "rw") return ClientAccessMode_ReadWrite;
  if (text == "ro") return ClientAccessMode_ReadOnly;
  return ClientAccessMode_Denied;
}

int32_t ModeOfRule(const ClientAccess& rule) {
  return static_cast<int32_t>(rule.words[ClientAccessMapper::kWordMode]);
}

// The first `prefix` bits of an IPv4 address.
uint32_t CutIpv4(uint32_t ipv4, int prefix) {
  return prefix == 0 ? 0u : ipv4 & (0xFFFFFFFFu << (32 - prefix));
}

}  // namespace
}  // namespace client_access_mapper_store

LormErr ClientAccessMapper::AddRecord(std::string path, std::string ip, std::string mode) {
  ScopedLock lock(lock_);
  ClientAccessTypeMap rules;
  if (!IsValidIP(ip, client_access_mapper_store::ModeOfText(mode), rules)) {
    LOG(GENERAL, WARN, "Failed to add record with invalid argument. ip={}, path={}", ip, path);
    return LormErr_InternalError;
  }
  if (!CheckAcceptable(path, rules)) {
    LOG(GENERAL, WARN, "Failed to add record. ip={}, path={}", ip, path);
    return LormErr_AlreadyExist;
  }
  AddRecordToMap(path, rules);
  return SaveToETCD();
}

LormErr ClientAccessMapper::AddRecord(std::string path, const ClientAccess& rule) {
  ScopedLock lock(lock_);
  auto& set = store_[path][rule.type].rules;
  if (!set.insert(rule).second) {
    // The lookup above may have made the path's entry and the type's set;
    // an equal rule was in that set, so both existed before.
    return LormErr_AlreadyExist;
  }
  return SaveToETCD();
}

LormErr ClientAccessMapper::DelRecord(std::string path) {
  ScopedLock lock(lock_);
  if (store_.erase(path) == 0) return LormErr_NoDataAvailable;
  return SaveToETCD();
}

LormErr ClientAccessMapper::DelRecord(std::string path, const ClientAccess& rule) {
  ScopedLock lock(lock_);
  auto entry = store_.find(path);
  if (entry == store_.end()) return LormErr_NoDataAvailable;
  bool removed = false;
  auto of_type = entry->second.find(rule.type);
  if (of_type != entry->second.end()) {
    removed = of_type->second.rules.erase(rule) != 0;
    if (of_type->second.rules.empty()) entry->second.erase(of_type);
  }
  // An entry left without any type goes, also one that had none before.
  if (entry->second.empty()) store_.erase(entry);
  if (!removed) return LormErr_NoDataAvailable;
  return SaveToETCD();
}

LormErr ClientAccessMapper::DelRecord(std::string path, std::string ip) {
  ScopedLock lock(lock_);
  ClientAccessTypeMap rules;
  if (!IsValidIP(ip, ClientAccessMode_Denied, rules)) return LormErr_InternalError;
  if (store_.find(path) == store_.end()) return LormErr_NoDataAvailable;
  if (!DelRecordToMap(path, rules)) return LormErr_NoDataAvailable;
  return SaveToETCD();
}

bool ClientAccessMapper::CheckAcceptable(const std::string& path, const ClientAccessTypeMap& rules) const {
  auto entry = store_.find(path);
  if (entry == store_.end()) return true;
  for (const auto& [type, wanted] : rules) {
    auto have = entry->second.find(type);
    if (have == entry->second.end()) continue;
    for (const ClientAccess& rule : wanted.rules) {
      if (have->second.rules.count(rule) != 0) return false;
    }
  }
  return true;
}

void ClientAccessMapper::AddRecordToMap(const std::string& path, const ClientAccessTypeMap& rules) {
  auto entry = store_.find(path);
  if (entry == store_.end()) {
    // Also a map without any rule (the text "10.0.0.[]") makes the entry.
    store_.emplace(path, rules);
    return;
  }
  for (const auto& [type, wanted] : rules) {
    auto& have = entry->second[type].rules;
    have.insert(wanted.rules.begin(), wanted.rules.end());
  }
}

bool ClientAccessMapper::DelRecordToMap(const std::string& path, const ClientAccessTypeMap& rules) {
  auto entry = store_.find(path);
  if (entry == store_.end()) return false;
  bool removed = false;
  for (const auto& [type, unwanted] : rules) {
    auto have = entry->second.find(type);
    if (have == entry->second.end()) continue;
    for (const ClientAccess& rule : unwanted.rules) removed |= have->second.rules.erase(rule) != 0;
    if (have->second.rules.empty()) entry->second.erase(have);
    if (entry->second.empty()) {
      // Nothing is left for the remaining rules to match.
      store_.erase(entry);
      break;
    }
  }
  return removed;
}

template <typename Find>
int32_t ClientAccessMapper::WalkPrefixes(const std::string& path, Find find) const {
  std::vector<std::string> components;
  StringTk::explode(path, '/', &components);
  std::string prefix = "/";
  for (size_t i = 0; i <= components.size(); i++) {
    if (i == 1) {
      prefix += components[0];
    } else if (i > 1) {
      prefix += "/" + components[i - 1];
    }
    if (prefix.size() >= kMaxLookupPathBytes) return ClientAccessMode_Denied;
    if (store_.find(prefix) == store_.end()) continue;
    int32_t mode = ClientAccessMode_Denied;
    if (find(prefix, mode)) return mode;
  }
  return ClientAccessMode_Denied;
}

int32_t ClientAccessMapper::GetAccessMode(std::string path, std::string ip) const {
  SharedLock lock(lock_);
  ClientAccessTypeMap parsed;
  if (!IsValidIPSingle(ip, ClientAccessMode_Denied, parsed)) return ClientAccessMode_Denied;
  // The single form gives exactly one rule. "0.0.0.0" gives the block of
  // every address, which names no one client: it is answered Denied like
  // every other text that is not one address.
  if (parsed.size() != 1 || parsed.begin()->second.rules.size() != 1) return ClientAccessMode_Denied;
  const ClientAccess probe = *parsed.begin()->second.rules.begin();
  if (probe.type == IPSingle) {
    return WalkPrefixes(path, [&](const std::string& prefix, int32_t& mode) REQUIRES_SHARED(lock_) {
      return FindInIPSingle(prefix, probe, mode) || FindInIPRange(prefix, probe, mode) ||
             FindInIPCIDR(prefix, probe, mode);
    });
  }
  if (probe.type == IPV6Single) {
    // The probe's IPv4 address is 0: the IPv4 blocks of network 0.0.0.0
    // (the rule "*" among them) cover IPv6 clients as well.
    return WalkPrefixes(path, [&](const std::string& prefix, int32_t& mode) REQUIRES_SHARED(lock_) {
      return FindInIPCIDR(prefix, probe, mode) || FindInIPV6Single(prefix, probe, mode) ||
             FindInIPV6CIDR(prefix, probe, mode);
    });
  }
  return ClientAccessMode_Denied;
}

int32_t ClientAccessMapper::GetAccessModeByID(std::string path, std::string id) const {
  SharedLock lock(lock_);
  ClientAccess probe = MakeRule(IDClient, 0, 0, 0, 0, ClientAccessMode_Denied);
  probe.client_id = id;
  auto find = [&](const std::string& prefix, int32_t& mode) REQUIRES_SHARED(lock_) {
    return FindInIDClient(prefix, probe, mode);
  };
  return WalkPrefixes(path, find);
}

bool ClientAccessMapper::FindEqual(const std::string& path, int32_t type, ClientAccess probe, int32_t& mode) const {
  auto entry = store_.find(path);
  if (entry == store_.end()) return false;
  auto of_type = entry->second.find(type);
  if (of_type == entry->second.end()) return false;
  probe.type = type;
  auto found = of_type->second.rules.find(probe);
  if (found == of_type->second.rules.end()) return false;
  mode = client_access_mapper_store::ModeOfRule(*found);
  return true;
}

bool ClientAccessMapper::FindInIPSingle(const std::string& path, ClientAccess probe, int32_t& mode) const {
  return FindEqual(path, IPSingle, probe, mode);
}

bool ClientAccessMapper::FindInIPV6Single(const std::string& path, ClientAccess probe, int32_t& mode) const {
  return FindEqual(path, IPV6Single, probe, mode);
}

bool ClientAccessMapper::FindInIDClient(const std::string& path, ClientAccess probe, int32_t& mode) const {
  return FindEqual(path, IDClient, probe, mode);
}

bool ClientAccessMapper::FindInIPRange(const std::string& path, ClientAccess probe, int32_t& mode) const {
  auto entry = store_.find(path);
  if (entry == store_.end()) return false;
  auto of_type = entry->second.find(IPRange);
  if (of_type == entry->second.end()) return false;
  const auto& ranges = of_type->second.rules;
  const uint32_t address = probe.words[kWordIpv4];
  const uint32_t octet = address & 0xFFu;
  const uint32_t network = address & ~0xFFu;
  // The ranges of the client's network sort from {network, 0, 0}; the walk
  // ends before the first rule after {address, 0, 0}, so a client whose last
  // octet is 0 meets none.
  auto it = ranges.lower_bound(MakeRule(IPRange, network, 0, 0, 24, ClientAccessMode_Denied));
  auto end = ranges.upper_bound(MakeRule(IPRange, address, 0, 0, 24, ClientAccessMode_Denied));
  bool found = false;
  for (; it != end; ++it) {
    const uint32_t start = it->words[kWordRangeStart];
    const uint32_t last = it->words[kWordRangeEnd];
    if (start > octet) break;
    if (last >= octet && last - start <= 255) {
      mode = client_access_mapper_store::ModeOfRule(*it);
      found = true;
    }
  }
  return found;
}

bool ClientAccessMapper::FindInIPCIDR(const std::string& path, ClientAccess probe, int32_t& mode) const {
  auto entry = store_.find(path);
  if (entry == store_.end()) return false;
  auto of_type = entry->second.find(IPCIDR);
  if (of_type == entry->second.end()) return false;
  const uint32_t address = probe.words[kWordIpv4];
  for (int prefix = 0; prefix <= 32; prefix++) {
    auto found = of_type->second.rules.find(
        MakeRule(IPCIDR, client_access_mapper_store::CutIpv4(address, prefix), 0, 0, prefix, ClientAccessMode_Denied));
    if (found != of_type->second.rules.end()) {
      mode = client_access_mapper_store::ModeOfRule(*found);
      return true;
    }
  }
  return false;
}

bool ClientAccessMapper::FindInIPV6CIDR(const std::string& path, ClientAccess probe, int32_t& mode) const {
  auto entry = store_.find(path);
  if (entry == store_.end()) return false;
  auto of_type = entry->second.find(IPV6CIDR);
  if (of_type == entry->second.end()) return false;
  in6_addr full{};
  std::memcpy(&full, probe.ipv6_words.data(), sizeof full);
  for (int prefix = 0; prefix <= 128; prefix++) {
    in6_addr cut = full;
    MaskIPV6(cut, prefix);
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &cut, bytes.size());
    auto found = of_type->second.rules.find(MakeIpv6Rule(IPV6CIDR, bytes, prefix, ClientAccessMode_Denied));
    if (found != of_type->second.rules.end()) {
      mode = client_access_mapper_store::ModeOfRule(*found);
      return true;
    }
  }
  return false;
}

namespace client_access_mapper_store {
namespace {

// The save's own line: operators look for "SaveToETCD".
LormErr SaveFailed(LormErr result) {
  LOG_AT(LogSite::Named("SaveToETCD"), GENERAL, WARN, "Failed to save ClientAccessMappings");
  return result;
}

}  // namespace
}  // namespace client_access_mapper_store

LormErr ClientAccessMapper::SaveToETCD() {
  if (!etcd_) return client_access_mapper_store::SaveFailed(LormErr_InternalError);
  std::string value(kSaveBufferBytes, '\0');
  Encoder first(value.data(), kSaveBufferBytes);
  first % store_;
  if (first.Fits()) {
    value.resize(first.Length());
  } else {
    // The first pass counted the whole encoding's size.
    value.assign(first.Length(), '\0');
    Encoder second(value.data(), static_cast<uint32_t>(value.size()));
    second % store_;
    if (!second.Fits()) return client_access_mapper_store::SaveFailed(LormErr_InternalError);
  }
  etcd::Status status = etcd_->Set(etcd_->keys().client_access, value, 0);
  if (!status.ok()) return client_access_mapper_store::SaveFailed(status.ToLormErr());
  return LormErr_OK;
}

LormErr ClientAccessMapper::LoadFromETCD() {
  UniqueLock lock(lock_);
  // Without a handle there is nothing to load from: the store stays.
  if (!etcd_) return LormErr_InternalError;
  store_.clear();
  // The caller holds the store's lock: the read must not rebuild the
  // channel itself (in_main false), it waits a bounded time for it.
  auto [status, value] = etcd_->Get(etcd_->keys().client_access, false);
  if (!status.ok()) return status.ToLormErr();
  if (value.empty()) {
    LOG(GENERAL, DBG, "Got empty ClientAcessMappings");
    return LormErr_OK;
  }
  // The map decodes into the store itself, so a fault keeps what came
  // before it.
  Decoder decoder(value.data(), value.size());
  decoder % store_;
  if (!decoder.Ok()) {
    LOG(GENERAL, WARN, "Failed to decode clientaccess");
    return LormErr_InternalError;
  }
  return LormErr_OK;
}

ClientAccessMap ClientAccessMapper::Snapshot() const {
  SharedLock lock(lock_);
  return store_;
}
