// QosDecisions: the decisions of the QoS works that need no peer -- how a
// request's path is prepared and checked, which limits an add may carry, and
// how an entry id text maps to the three numbers the QoS messages carry and
// back.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "admin/qos/QosInfoConfig.h"

// Bounds of an add. The byte rates stop at 500 GiB per second.
inline constexpr uint64_t kMaxQosBps = 536870912000ull;
inline constexpr uint64_t kMaxQosIops = 10000000;
inline constexpr size_t kMaxQosPathComponents = 16;
inline constexpr size_t kMaxQosPathLength = 1023;
// Entry ids of this length or shorter hold no counter part.
inline constexpr size_t kMinQosEntryIdLength = 13;

// A path with one "/" in front and one at the end (each added only when
// missing); the empty path stays empty.
std::string PrepareQosPath(const std::string& path);

// `path` with a "/" in front, runs of "/" collapsed to one and a trailing
// "/" removed: "/a/b" for "a//b/", "" for "/".
std::string CollapseQosPath(const std::string& path);

// Whether a collapsed path is within the depth and length bounds of an add
// (the empty path, the root, is).
bool QosPathWithinBounds(const std::string& collapsed);

// The text of the first limit rule the add's limits break (bounds, all
// zero, a total beside its parts); none when they pass.
std::optional<std::string> QosLimitsRefusal(const QosInfoConfig& cfg);

// The three numbers of an entry id of at least kMinQosEntryIdLength
// characters: the leading part is the counter, then four characters of
// node id and eight of time, each read as hexadecimal (0 when it does not
// read). None for a shorter id.
std::optional<EntryIdInfo> SplitQosEntryId(const std::string& eid);

// The entry id text of the three numbers, upper case: the counter, the node
// id in at least four digits, the time.
std::string JoinQosEntryId(const EntryIdInfo& id);
