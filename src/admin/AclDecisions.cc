/*
 * Decides whether an access-rule request is acceptable and turns stored rules into the text a
 * listing shows. The add and delete checks share one routine and differ only in a table of texts;
 * the first check that fails ends it with the code, the caller's text and the log text together.
 * The path helpers work on the spelling alone and look nothing up. The listing goes from the rule
 * map through one text per rule into the response, without any state kept between calls.
 */
#include "admin/AclDecisions.h"

#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "admin/ClientAccessMapper.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StringTk.h"

namespace {

constexpr const char* kChooseOne = "Choose one between acl_id and acl_ip";

// Only the yes or no of the parse is used: the mode is there to satisfy the call, and the scratch
// map is dropped on return.
bool IsValidIPText(const std::string& ip) {
  ClientAccessTypeMap scratch;
  return ClientAccessMapper::IsValidIP(ip, ClientAccessMode_Denied, scratch);
}

// The first octet sits in the highest byte: 0xC0A80001 gives 192.168.0.1.
std::string DottedIpv4(uint32_t ipv4) {
  return fmt::format("{}.{}.{}.{}", ipv4 >> 24, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
}

// The address has room for 16 bytes, so the byte array must not be longer than that.
std::string Ipv6Text(const ClientAccess& rule) {
  in6_addr address{};
  auto bytes = ClientAccessMapper::Ipv6Bytes(rule);
  std::memcpy(&address, bytes.data(), bytes.size());
  return StringTk::IPV6ToStr(address);
}

// The texts in which an add and a delete differ.
struct CheckTexts {
  std::string no_root_result;
  std::string no_root_warn;
  // The label put before the id in the warning of a bad id; the caller's own text says "ID is
  // invalid" for both requests.
  const char* id_warn_key;
};

// The order decides which failure is reported when several apply: a request with no path and
// neither ip nor id is told to choose one, not that its path is invalid. Empty ip and id skip
// their syntax checks, because each may be absent on its own.
std::optional<AclCheckFailure> CheckAclInput(const CheckTexts& texts, bool is_root, const std::string& path,
                                             const std::string& ip, const std::string& id) {
  // Comes first, so that a caller without root privileges is told nothing about its other
  // arguments.
  if (!is_root) return AclCheckFailure{LormErr_InvalidArgument, texts.no_root_result, texts.no_root_warn};
  if (!ip.empty() && !IsValidIPText(ip)) {
    return AclCheckFailure{LormErr_InvalidArgument, fmt::format("IP is invalid. ip={}", ip),
                           fmt::format("IP is invalid, please check it! ip={}", ip)};
  }
  if (!id.empty() && !ClientAccessMapper::IsValidID(id)) {
    return AclCheckFailure{LormErr_InvalidArgument, fmt::format("ID is invalid. id={}", id),
                           fmt::format("ID is invalid, please check it! {}={}", texts.id_warn_key, id)};
  }
  // A rule is named by exactly one of the two; a delete naming neither would
  // leave it to the master what to remove.
  if (ip.empty() == id.empty()) return AclCheckFailure{LormErr_InvalidArgument, kChooseOne, kChooseOne};
  if (path.empty()) {
    return AclCheckFailure{LormErr_InvalidArgument, fmt::format("Path is invalid. path={}", path),
                           fmt::format("Path is invalid, please check it! path={}", path)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<AclCheckFailure> CheckAddAclInput(bool is_root, const std::string& path, const std::string& ip,
                                                const std::string& id) {
  static const CheckTexts texts{"Failed to add acl without root privileges", "Acl command requires root privileges",
                                "id"};
  return CheckAclInput(texts, is_root, path, ip, id);
}

std::optional<AclCheckFailure> CheckDeleteAclInput(bool is_root, const std::string& path, const std::string& ip,
                                                   const std::string& id) {
  // Built once, at the first call, and shared by later calls; the initialisation of a function's
  // static is thread-safe in C++.
  static const CheckTexts texts{
      "Failed to delete acl without root privileges",
      fmt::format("Acl command requires root privileges. err={}", LormErrToStr(LormErr_InvalidArgument)), "acl_id"};
  return CheckAclInput(texts, is_root, path, ip, id);
}

// An empty input also becomes "/", so a caller that must refuse an empty path has to test it
// before this call.
std::string NormalizeAclPath(const std::string& path) {
  std::string normal = Path(path).pathStr();
  return normal.empty() ? "/" : normal;
}

// Compares whole components, so "/a/../b" is caught at its third piece while "/a..b" passes.
bool HasParentComponent(const std::string& path) {
  size_t start = 0;
  // The bound includes path.size(): after a trailing '/' the last, empty component starts exactly
  // there, which compare accepts. A start beyond the size would make it throw, and the loop ends
  // before that.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<AclCheckFailure> CheckAddAclMode(int mode) {
  if (mode == PaskAgent::AddAclRequest::RW || mode == PaskAgent::AddAclRequest::RO) return std::nullopt;
  return AclCheckFailure{LormErr_InvalidArgument, fmt::format("Mode is invalid. mode={}", mode),
                         fmt::format("Mode is invalid, please check it! mode={}", mode)};
}

std::string AclModeText(int mode) {
  switch (mode) {
    case 0:
      return "rw";
    case 1:
      return "ro";
    default:
      return "";
  }
}

// Begins with the dotted IPv4 text and lets the rule type extend or replace it; a type without a
// case of its own keeps the plain address.
std::string ClientAccessRuleText(const ClientAccess& rule) {
  const auto& w = rule.words;
  std::string text = DottedIpv4(w[ClientAccessMapper::kWordIpv4]);
  switch (rule.type) {
    case IPRange:
      text = fmt::format("{}[{}-{}]", text.substr(0, text.rfind('.') + 1), w[ClientAccessMapper::kWordRangeStart],
                         w[ClientAccessMapper::kWordRangeEnd]);
      break;
    case IPCIDR:
      text += fmt::format("/{}", static_cast<int32_t>(w[ClientAccessMapper::kWordPrefixLen]));
      break;
    case IDClient:
      text = rule.client_id;
      break;
    case IPV6Single:
      text = Ipv6Text(rule);
      break;
    case IPV6CIDR:
      text = fmt::format("{}/{}", Ipv6Text(rule), static_cast<int32_t>(w[ClientAccessMapper::kWordPrefixLen]));
      break;
    default:
      break;
  }
  text += "      ";
  switch (static_cast<int32_t>(w[ClientAccessMapper::kWordMode])) {
    case ClientAccessMode_ReadWrite:
      text += "rw";
      break;
    case ClientAccessMode_ReadOnly:
      text += "ro";
      break;
    case ClientAccessMode_Denied:
      text += "denied";
      break;
    default:
      break;
  }
  return text;
}

// True means that the map has a path, not that an entry was added: a path whose rule sets are
// empty contributes nothing. The path is repeated in each entry, since the response is a flat
// list.
bool AppendAclInfos(const ClientAccessMap& map, PaskAgent::ListAclResponse& response) {
  if (map.empty()) return false;
  for (const auto& [path, types] : map) {
    for (const auto& [type, set] : types) {
      for (const auto& rule : set.rules) {
        auto* info = response.add_acl_info_list();
        info->set_path(path);
        info->set_response(ClientAccessRuleText(rule));
      }
    }
  }
  return true;
}
