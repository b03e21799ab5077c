// The configuration keys of the cluster settings the administration works
// change at the master management node.
#pragma once

// The CIDR priority list of the management nodes' configuration.
inline constexpr const char kCidrPriorityKey[] = "cidr_priority";
// The metadata servers' audit setting: "<events>:<audit file>".
inline constexpr const char kLogAuditKey[] = "log_audit";
