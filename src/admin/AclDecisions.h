// AclDecisions: the decisions of the access-rule works that need no peer:
// the input checks of an add or delete request, the path normalisation, the
// mode text, and the text table of a listing.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>

#include "common/toolkit/LormErr.h"
#include "net/messages/access/ClientAccess.h"
#include "proto/acl.pb.h"

// A failed check: the code and result text the caller gets, and the warning
// the work logs.
struct AclCheckFailure {
  LormErr code = LormErr_OK;
  std::string result;
  std::string warn;

  bool operator==(const AclCheckFailure&) const = default;
};

// The request checks of an add, in their order: root privileges, the address
// syntax, the client-id syntax, exactly one of address and id, a path given.
// nullopt when all pass.
std::optional<AclCheckFailure> CheckAddAclInput(bool is_root, const std::string& path, const std::string& ip,
                                                const std::string& id);
// The same checks of a delete, with its own texts.
std::optional<AclCheckFailure> CheckDeleteAclInput(bool is_root, const std::string& path, const std::string& ip,
                                                   const std::string& id);

// Runs of '/' collapsed and a trailing '/' dropped; "/" when nothing is left.
std::string NormalizeAclPath(const std::string& path);
// Whether a component of `path` is "..": such a path names another directory
// than it spells, and may leave the client mount.
bool HasParentComponent(const std::string& path);

// "rw" for RW (0), "ro" for RO (1), "" for any other value.
std::string AclModeText(int mode);
// The mode check of an add: a rule is read-write or read-only, nothing else.
std::optional<AclCheckFailure> CheckAddAclMode(int mode);

// One rule as the listing shows it: the address part, six spaces and the
// access word ("rw", "ro", "denied", or nothing for an unknown mode).
std::string ClientAccessRuleText(const ClientAccess& rule);

// Appends one entry per rule of `map` (path order, then rule type, then rule
// order) to the response. False, appending nothing, when the map holds no
// path.
bool AppendAclInfos(const ClientAccessMap& map, PaskAgent::ListAclResponse& response);
