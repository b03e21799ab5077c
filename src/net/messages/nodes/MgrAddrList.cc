/*
 * Turns address texts into 16-byte values and decides with them whether a received list replaces
 * the configured one. ApplyMgrAddrList takes the sender's IP from the socket address and runs
 * DecideMgrAddrList inside the configuration's conditional replace, which hands it the current
 * value. The verdict leaves that callback through a captured local and afterwards selects the log
 * line. The parsing and deciding functions keep no state between calls.
 */
#include "net/messages/nodes/MgrAddrList.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"

namespace {

// The result is a view into `text` and must not outlive it. Blank input gives an empty view, which
// ParseAddr then rejects.
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The 16-byte form of one address text; IPv4 becomes IPv4-mapped so that
// both spellings of an IPv4 sender compare equal.
std::optional<std::string> ParseAddr(std::string_view text) {
  // inet_pton needs a terminated string, which a view into the middle of a list is not.
  std::string addr(text);
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, addr.c_str(), &v4) == 1) {
    std::string bytes(16, '\0');
    bytes[10] = '\xff';
    bytes[11] = '\xff';
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
  }
  if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), 16);
  return std::nullopt;
}

bool Contains(const std::vector<std::string>& addrs, const std::string& addr) {
  return std::find(addrs.begin(), addrs.end(), addr) != addrs.end();
}

}  // namespace

const char* MgrAddrListVerdictToStr(MgrAddrListVerdict verdict) {
  switch (verdict) {
    case MgrAddrListVerdict::kApply:
      return "apply";
    case MgrAddrListVerdict::kUnchanged:
      return "unchanged";
    case MgrAddrListVerdict::kUnknownSender:
      return "unknown sender";
    case MgrAddrListVerdict::kInvalidList:
      return "invalid list";
    case MgrAddrListVerdict::kSenderNotListed:
      return "sender not listed";
  }
  return "unknown";
}

std::optional<std::vector<std::string>> ParseMgrAddrList(std::string_view list) {
  std::vector<std::string> addrs;
  while (true) {
    size_t comma = list.find(',');
    std::optional<std::string> addr = ParseAddr(Trim(list.substr(0, comma)));
    if (!addr) return std::nullopt;
    addrs.push_back(std::move(*addr));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return addrs;
}

MgrAddrListVerdict DecideMgrAddrList(std::string_view configured, std::string_view sender_ip,
                                     std::string_view received) {
  // The loop below eats `configured` entry by entry, so the full text is kept for the equality
  // test.
  const std::string_view configured_all = configured;
  std::optional<std::string> sender = ParseAddr(Trim(sender_ip));
  // A configured entry that does not parse cannot name the sender; the
  // other entries still can.
  std::vector<std::string> known;
  // `sender` does not change in here: an unparsable sender skips the loop, otherwise only the
  // break ends it.
  while (sender) {
    size_t comma = configured.find(',');
    if (std::optional<std::string> addr = ParseAddr(Trim(configured.substr(0, comma)))) known.push_back(*addr);
    if (comma == std::string_view::npos) break;
    configured.remove_prefix(comma + 1);
  }
  // Checked first, so an unknown sender gets this verdict even when its list equals the configured
  // one.
  if (!sender || !Contains(known, *sender)) return MgrAddrListVerdict::kUnknownSender;
  // Compares text, not addresses: the same entries in another order or spacing go on to the checks
  // below and can end in kApply.
  if (received == configured_all) return MgrAddrListVerdict::kUnchanged;
  std::optional<std::vector<std::string>> listed = ParseMgrAddrList(received);
  if (!listed) return MgrAddrListVerdict::kInvalidList;
  if (!Contains(*listed, *sender)) return MgrAddrListVerdict::kSenderNotListed;
  return MgrAddrListVerdict::kApply;
}

std::string SenderIp(const sockaddr* peer) {
  // Zeroed, so a family that neither branch handles returns an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (peer == nullptr) return {};
  if (peer->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (peer->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  return text;
}

MgrAddrListVerdict ApplyMgrAddrList(ICommonConfig& config, const sockaddr* peer, std::string_view peer_name,
                                    std::string_view received, LogSite site) {
  LOG_AT(site, GENERAL, INFO, "Received a GetAllMgrIpResp. from={}, all ip={}", peer_name, received);
  const std::string sender_ip = SenderIp(peer);
  std::string configured;
  MgrAddrListVerdict verdict = MgrAddrListVerdict::kUnknownSender;
  // The decision and the swap are one step: a second list arriving on
  // another server thread is decided against this one's result, never
  // against the value both of them saw before.
  config.ReplaceClusterAddrIf(
      [&](const std::string& current) {
        // Copied because the old value is logged after the replacement, when `current` can no
        // longer be relied on.
        configured = current;
        verdict = DecideMgrAddrList(current, sender_ip, received);
        return verdict == MgrAddrListVerdict::kApply;
      },
      std::string(received));
  switch (verdict) {
    case MgrAddrListVerdict::kApply:
      LOG_AT(site, GENERAL, WARN, "Replaced the management addresses. old={} new={} from={}", configured, received,
             peer_name);
      break;
    case MgrAddrListVerdict::kUnchanged:
      break;
    case MgrAddrListVerdict::kUnknownSender:
      LOG_AT(site, GENERAL, DBG, "Ignored management addresses from an unknown sender. from={} all ip={}", peer_name,
             received);
      break;
    case MgrAddrListVerdict::kInvalidList:
    case MgrAddrListVerdict::kSenderNotListed:
      LOG_AT(site, GENERAL, WARN, "Refused management addresses. reason={} from={} all ip={}",
             MgrAddrListVerdictToStr(verdict), peer_name, received);
      break;
  }
  return verdict;
}
