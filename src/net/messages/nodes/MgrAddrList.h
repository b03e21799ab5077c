// Whether a received list of management server addresses replaces the
// configured one (cluster_addr), and applying that decision.
//
// The list can redirect every later search for the master management server,
// so it is taken only when all of these hold:
//   - the sender's IP address is one of the configured addresses;
//   - every entry of the received list is an IPv4 or IPv6 address, and the
//     list is not empty;
//   - the received list contains the sender;
//   - it differs from the configured value.
// Addresses compare by value: "::ffff:10.0.0.1" and "10.0.0.1" are the same
// sender.
//
// Threading: DecideMgrAddrList is a pure function. ApplyMgrAddrList decides
// and replaces cluster_addr under one exclusive lock of the configuration
// (ICommonConfig::ReplaceClusterAddrIf); it logs outside that lock.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/toolkit/LogSite.h"

class ICommonConfig;

enum class MgrAddrListVerdict {
  kApply,             // replace the configured value by the received list
  kUnchanged,         // the received list is the configured value
  kUnknownSender,     // the sender is not a configured management address
  kInvalidList,       // empty, or an entry that is not an IP address
  kSenderNotListed,   // the list leaves out the server that sent it
};

const char* MgrAddrListVerdictToStr(MgrAddrListVerdict verdict);

// The entries of an address list in 16-byte form (IPv4 as IPv4-mapped IPv6),
// or nothing when the list is empty or an entry is not an IP address.
// Entries are split at "," and spaces around them are ignored.
std::optional<std::vector<std::string>> ParseMgrAddrList(std::string_view list);

// The decision for a list received from `sender_ip` (an address text) while
// `configured` is the configured value.
MgrAddrListVerdict DecideMgrAddrList(std::string_view configured, std::string_view sender_ip,
                                     std::string_view received);

// The sender's IP address without its port, as text; "" when `peer` is null
// or of another family.
std::string SenderIp(const sockaddr* peer);

// The handling of a received list: logs its receipt at INFO ("Received a
// GetAllMgrIpResp. from={}, all ip={}", `peer_name` as the sender), decides,
// replaces cluster_addr on kApply and logs the old and the new value at
// WARN. A refused list from a configured sender is logged at WARN, one from
// anyone else at DBG. The lines are the caller's (the handler's Process).
// Returns the verdict.
MgrAddrListVerdict ApplyMgrAddrList(ICommonConfig& config, const sockaddr* peer, std::string_view peer_name,
                                    std::string_view received, LogSite site = LogSite::Caller());
