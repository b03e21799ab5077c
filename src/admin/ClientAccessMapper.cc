#include "admin/ClientAccessMapper.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <arpa/inet.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "etcd/ETCDClient.h"
#include "net/msg/Fields.h"

namespace {

bool ParseIpv6(const std::string& text, std::array<uint8_t, 16>& out) {
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
  std::memcpy(out.data(), &address, out.size());
  return true;
}

bool IsAllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  StringTk::explode(text, separator, &pieces);
  return pieces;
}

// Adds `rule` under its type; false when an equal rule is already there.
bool AddRule(ClientAccessTypeMap& rules, const ClientAccess& rule) {
  return rules[rule.type].rules.insert(rule).second;
}

// Four octets a.b.c.d as one number; false when the pieces are not that.
bool FourOctets(const std::vector<std::string>& pieces, uint32_t& ipv4) {
  if (pieces.size() != 4) return false;
  ipv4 = 0;
  for (const auto& piece : pieces) {
    if (ClientAccessMapper::IsInvalidIPPart(piece)) return false;
    ipv4 = (ipv4 << 8) | static_cast<uint32_t>(std::stoul(piece));
  }
  return true;
}

}  // namespace

ClientAccess ClientAccessMapper::MakeRule(int32_t type, uint32_t ipv4, uint32_t range_start, uint32_t range_end,
                                          int32_t prefix_len, int32_t mode) {
  ClientAccess rule;
  rule.type = type;
  rule.words[kWordIpv4] = ipv4;
  rule.words[kWordRangeStart] = range_start;
  rule.words[kWordRangeEnd] = range_end;
  rule.words[kWordPrefixLen] = static_cast<uint32_t>(prefix_len);
  rule.words[kWordMode] = static_cast<uint32_t>(mode);
  return rule;
}

ClientAccess ClientAccessMapper::MakeIpv6Rule(int32_t type, const std::array<uint8_t, 16>& address, int32_t prefix_len,
                                              int32_t mode) {
  ClientAccess rule = MakeRule(type, 0, 0, 0, prefix_len, mode);
  std::memcpy(rule.ipv6_words.data(), address.data(), address.size());
  return rule;
}

std::array<uint8_t, 16> ClientAccessMapper::Ipv6Bytes(const ClientAccess& rule) {
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), rule.ipv6_words.data(), bytes.size());
  return bytes;
}

bool ClientAccessMapper::IsInvalidIPPart(const std::string& text) {
  if (text.empty() || text.size() > 3 || !IsAllDigits(text)) return true;
  return std::stoi(text) > 255;
}

bool ClientAccessMapper::IsValidID(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ClientAccessMapper::IsValidIPSingle(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  std::array<uint8_t, 16> v6{};
  if (ParseIpv6(text, v6)) {
    AddRule(rules, MakeIpv6Rule(IPV6Single, v6, 128, mode));
    return true;
  }
  if (text == "0.0.0.0") {
    AddRule(rules, MakeRule(IPCIDR, 0, 0, 0, 0, mode));
    return true;
  }
  uint32_t ipv4 = 0;
  if (!FourOctets(Split(text, '.'), ipv4)) return false;
  AddRule(rules, MakeRule(IPSingle, ipv4, 0, 0, 32, mode));
  return true;
}

bool ClientAccessMapper::IsValidIPRange(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  if (text == "*" || text == "*.*.*.*") {
    AddRule(rules, MakeRule(IPCIDR, 0, 0, 0, 0, mode));
    return true;
  }
  auto pieces = Split(text, '.');
  if (pieces.size() != 4) return false;

  uint32_t network = 0;
  int octets_before_star = 3;
  bool star = false;
  for (int i = 0; i < 3; i++) {
    if (pieces[i] == "*") {
      if (!star) octets_before_star = i;
      star = true;
      continue;
    }
    if (star || IsInvalidIPPart(pieces[i])) return false;
    network |= static_cast<uint32_t>(std::stoul(pieces[i])) << (24 - 8 * i);
  }

  const std::string& last = pieces[3];
  if (star) {
    if (last != "*") return false;
    AddRule(rules, MakeRule(IPCIDR, network, 0, 0, 8 * octets_before_star, mode));
    return true;
  }
  if (last == "*") {
    AddRule(rules, MakeRule(IPCIDR, network, 0, 0, 24, mode));
    return true;
  }
  if (last.size() < 2 || last.front() != '[' || last.back() != ']') return false;

  for (const auto& item : Split(last.substr(1, last.size() - 2), ',')) {
    auto bounds = Split(item, '-');
    ClientAccess rule;
    if (bounds.size() == 1) {
      if (IsInvalidIPPart(bounds[0])) return false;
      rule = MakeRule(IPSingle, network | static_cast<uint32_t>(std::stoul(bounds[0])), 0, 0, 32, mode);
    } else if (bounds.size() == 2) {
      if (IsInvalidIPPart(bounds[0]) || IsInvalidIPPart(bounds[1])) return false;
      auto lo = static_cast<uint32_t>(std::stoul(bounds[0]));
      auto hi = static_cast<uint32_t>(std::stoul(bounds[1]));
      if (lo >= hi) return false;
      rule = MakeRule(IPRange, network, lo, hi, 24, mode);
    } else {
      return false;
    }
    if (!AddRule(rules, rule)) return false;
  }
  return true;
}

bool ClientAccessMapper::IsValidIPCIDR(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  auto pieces = Split(text, '/');
  if (pieces.size() != 2) return false;
  const std::string& prefix_text = pieces[1];

  std::array<uint8_t, 16> v6{};
  if (ParseIpv6(pieces[0], v6)) {
    // A prefix that is not plain decimal digits would otherwise be read as a
    // shorter prefix (or 0) and widen the rule far beyond what was asked.
    if (!IsAllDigits(prefix_text)) return false;
    int prefix = 0;
    for (char c : prefix_text) {
      prefix = prefix * 10 + (c - '0');
      if (prefix > 128) return false;
    }
    in6_addr address{};
    std::memcpy(&address, v6.data(), v6.size());
    MaskIPV6(address, prefix);
    std::memcpy(v6.data(), &address, v6.size());
    AddRule(rules, MakeIpv6Rule(IPV6CIDR, v6, prefix, mode));
    return true;
  }

  if (IsInvalidIPPart(prefix_text)) return false;
  int prefix = std::stoi(prefix_text);
  if (prefix > 32) return false;
  uint32_t ipv4 = 0;
  if (!FourOctets(Split(pieces[0], '.'), ipv4)) return false;
  uint32_t host_mask = prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix));
  if ((ipv4 & host_mask) != 0) return false;
  AddRule(rules, MakeRule(IPCIDR, ipv4, 0, 0, prefix, mode));
  return true;
}

bool ClientAccessMapper::IsValidIP(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  if (IsValidIPSingle(text, mode, rules) || IsValidIPRange(text, mode, rules) || IsValidIPCIDR(text, mode, rules)) {
    return true;
  }
  rules.clear();
  return false;
}

void ClientAccessMapper::MaskIPV6(in6_addr& address, int prefix) {
  if (prefix < 0) prefix = 0;
  if (prefix >= 128) return;
  uint8_t* bytes = address.s6_addr;
  for (int byte = prefix / 8; byte < 16; byte++) {
    int keep_bits = byte == prefix / 8 ? prefix % 8 : 0;
    bytes[byte] &= static_cast<uint8_t>(0xFF00u >> keep_bits);
  }
}

// ---- the store ----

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
uint32_t CutIpv4(uint32_t ipv4, int prefix) { return prefix == 0 ? 0u : ipv4 & (0xFFFFFFFFu << (32 - prefix)); }

}  // namespace

LormErr ClientAccessMapper::AddRecord(std::string path, std::string ip, std::string mode) {
  std::unique_lock lock(lock_);
  ClientAccessTypeMap rules;
  if (!IsValidIP(ip, ModeOfText(mode), rules)) {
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
  std::unique_lock lock(lock_);
  auto& set = store_[path][rule.type].rules;
  if (!set.insert(rule).second) {
    // The lookup above may have made the path's entry and the type's set;
    // an equal rule was in that set, so both existed before.
    return LormErr_AlreadyExist;
  }
  return SaveToETCD();
}

LormErr ClientAccessMapper::DelRecord(std::string path) {
  std::unique_lock lock(lock_);
  if (store_.erase(path) == 0) return LormErr_NoDataAvailable;
  return SaveToETCD();
}

LormErr ClientAccessMapper::DelRecord(std::string path, const ClientAccess& rule) {
  std::unique_lock lock(lock_);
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
  std::unique_lock lock(lock_);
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
  std::shared_lock lock(lock_);
  ClientAccessTypeMap parsed;
  if (!IsValidIPSingle(ip, ClientAccessMode_Denied, parsed)) return ClientAccessMode_Denied;
  // The single form gives exactly one rule. "0.0.0.0" gives the block of
  // every address, which names no one client: it is answered Denied like
  // every other text that is not one address.
  if (parsed.size() != 1 || parsed.begin()->second.rules.size() != 1) return ClientAccessMode_Denied;
  const ClientAccess probe = *parsed.begin()->second.rules.begin();
  if (probe.type == IPSingle) {
    return WalkPrefixes(path, [&](const std::string& prefix, int32_t& mode) {
      return FindInIPSingle(prefix, probe, mode) || FindInIPRange(prefix, probe, mode) ||
             FindInIPCIDR(prefix, probe, mode);
    });
  }
  if (probe.type == IPV6Single) {
    // The probe's IPv4 address is 0: the IPv4 blocks of network 0.0.0.0
    // (the rule "*" among them) cover IPv6 clients as well.
    return WalkPrefixes(path, [&](const std::string& prefix, int32_t& mode) {
      return FindInIPCIDR(prefix, probe, mode) || FindInIPV6Single(prefix, probe, mode) ||
             FindInIPV6CIDR(prefix, probe, mode);
    });
  }
  return ClientAccessMode_Denied;
}

int32_t ClientAccessMapper::GetAccessModeByID(std::string path, std::string id) const {
  std::shared_lock lock(lock_);
  ClientAccess probe = MakeRule(IDClient, 0, 0, 0, 0, ClientAccessMode_Denied);
  probe.client_id = id;
  return WalkPrefixes(path,
                      [&](const std::string& prefix, int32_t& mode) { return FindInIDClient(prefix, probe, mode); });
}

bool ClientAccessMapper::FindEqual(const std::string& path, int32_t type, ClientAccess probe, int32_t& mode) const {
  auto entry = store_.find(path);
  if (entry == store_.end()) return false;
  auto of_type = entry->second.find(type);
  if (of_type == entry->second.end()) return false;
  probe.type = type;
  auto found = of_type->second.rules.find(probe);
  if (found == of_type->second.rules.end()) return false;
  mode = ModeOfRule(*found);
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
      mode = ModeOfRule(*it);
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
    auto found =
        of_type->second.rules.find(MakeRule(IPCIDR, CutIpv4(address, prefix), 0, 0, prefix, ClientAccessMode_Denied));
    if (found != of_type->second.rules.end()) {
      mode = ModeOfRule(*found);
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
      mode = ModeOfRule(*found);
      return true;
    }
  }
  return false;
}

namespace {

LormErr SaveFailed(LormErr result) {
  LOG(GENERAL, WARN, "Failed to save ClientAccessMappings");
  return result;
}

}  // namespace

LormErr ClientAccessMapper::SaveToETCD() {
  if (!etcd_) return SaveFailed(LormErr_InternalError);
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
    if (!second.Fits()) return SaveFailed(LormErr_InternalError);
  }
  etcd::Status status = etcd_->Set(etcd_->GetKeys().client_access, value, 0);
  if (!status.ok()) return SaveFailed(status.ToLormErr());
  return LormErr_OK;
}

LormErr ClientAccessMapper::LoadFromETCD() {
  std::unique_lock lock(lock_);
  // Without a handle there is nothing to load from: the store stays.
  if (!etcd_) return LormErr_InternalError;
  store_.clear();
  auto [status, value] = etcd_->Get(etcd_->GetKeys().client_access);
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
  std::shared_lock lock(lock_);
  return store_;
}
