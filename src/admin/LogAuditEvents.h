// LogAuditEvents: the event-list text of the metadata servers' audit
// setting -- event names joined by "," without blanks -- built from the API's
// EventType values and read back into them. The names are the EventType
// names; ALL stands for every other one.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <vector>

#include "proto/logaudit.pb.h"

// Every event's name in value order, ALL excluded.
inline constexpr const char kAllAuditEvents[] =
    "FLUSH,TRUNCATE,SETATTR,CLOSE_WRITE,CREATE,MKDIR,MKNOD,SYMLINK,RMDIR,UNLINK,HARDLINK,RENAME,MODINODE,MODS3";
// The audit file every metadata server writes.
inline constexpr const char kAuditFilePath[] = "/var/log/lorm-audit.log";

// The names of `events` in order, joined by ","; kAllAuditEvents as soon as
// one of them is ALL (whatever else is listed). A value that names no event
// adds an empty name, so that the text shows it was given. Empty for an
// empty list.
std::string LogAuditEventsText(const std::vector<int>& events);

// The events of an answered event-list text: the items between ",", empty
// ones skipped, each trimmed of blanks; an item that is no event name
// (exact, case-sensitive) reads as ALL.
std::vector<PaskAgent::EventType> LogAuditEventsOf(const std::string& text);
