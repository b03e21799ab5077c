/*
 * Holds the path, limit and entry id rules of the QoS works as functions that depend on their
 * arguments alone. PrepareQosPath and CollapseQosPath give different forms: "a/b" becomes "/a/b/"
 * in the first and "/a/b" in the second. QosPathWithinBounds expects the collapsed form, because
 * it counts slashes as components.
 */
#include "admin/qos/QosDecisions.h"

#include <fmt/format.h>

#include "common/toolkit/StringTk.h"

std::string PrepareQosPath(const std::string& path) {
  if (path.empty()) return path;
  std::string prepared = path;
  if (prepared.front() != '/') prepared.insert(prepared.begin(), '/');
  if (prepared.back() != '/') prepared.push_back('/');
  return prepared;
}

std::string CollapseQosPath(const std::string& path) {
  std::string collapsed;
  collapsed.reserve(path.size() + 1);
  for (char c : "/" + path) {
    // The slash put in front goes through the same rule, so "/a" does not end up with two: "//a"
    // collapses to "/a".
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(c);
  }
  if (!collapsed.empty() && collapsed.back() == '/') collapsed.pop_back();
  return collapsed;
}

bool QosPathWithinBounds(const std::string& collapsed) {
  if (collapsed.empty()) return true;
  // Each component of a collapsed path has exactly one slash before it, so "/a/b" counts as 2. The
  // length bound includes the slashes.
  size_t components = 0;
  for (char c : collapsed)
    if (c == '/') components++;
  return components <= kMaxQosPathComponents && collapsed.size() <= kMaxQosPathLength;
}

std::optional<std::string> QosLimitsRefusal(const QosInfoConfig& cfg) {
  // A rate equal to its bound passes; only a larger one is refused.
  if (cfg.rbps > kMaxQosBps || cfg.wbps > kMaxQosBps || cfg.tbps > kMaxQosBps)
    return fmt::format(
        "Invalid configuration. The argument bps must be less than the max bps. max_bps={}, rbps={}, wbps={}, tbps={}",
        kMaxQosBps, cfg.rbps, cfg.wbps, cfg.tbps);
  if (cfg.riops > kMaxQosIops || cfg.wiops > kMaxQosIops || cfg.tiops > kMaxQosIops || cfg.mops > kMaxQosIops)
    return fmt::format(
        "Invalid configuration. The argument iops must be less than the max iops. max_iops={}, riops={}, wiops={}, "
        "tiops={}, mops={}",
        kMaxQosIops, cfg.riops, cfg.wiops, cfg.tiops, cfg.mops);
  if (cfg.rbps == 0 && cfg.wbps == 0 && cfg.tbps == 0 && cfg.riops == 0 && cfg.wiops == 0 && cfg.tiops == 0 &&
      cfg.mops == 0)
    return std::string("Invalid configuration, qos cannot all be set to 0");
  // Bytes and operations are judged apart: tbps with riops passes, tbps with rbps does not.
  if ((cfg.tbps != 0 && (cfg.rbps != 0 || cfg.wbps != 0)) || (cfg.tiops != 0 && (cfg.riops != 0 || cfg.wiops != 0)))
    return std::string("Invalid configuration. rbps and wbps can't be set when tbps is specified, same with tiops");
  return std::nullopt;
}

std::optional<EntryIdInfo> SplitQosEntryId(const std::string& eid) {
  if (eid.size() < kMinQosEntryIdLength) return std::nullopt;
  // The last 12 characters are fixed, so the counter takes what is left: "1A00025F000000" has 14
  // characters and splits into 1A, 0002 and 5F000000. The length test above keeps this subtraction
  // from wrapping below zero.
  const size_t cnt_len = eid.size() - 12;
  EntryIdInfo id;
  id.cnt = StringTk::StrHexToUInt(eid.substr(0, cnt_len));
  id.nid = StringTk::StrHexToUInt(eid.substr(cnt_len, 4));
  id.time = StringTk::StrHexToUInt(eid.substr(cnt_len + 4));
  return id;
}

// The node id is padded because the split finds it by position: node 2 has to appear as "0002".
std::string JoinQosEntryId(const EntryIdInfo& id) { return fmt::format("{:X}{:04X}{:X}", id.cnt, id.nid, id.time); }
