// AuditEventOf: what the audit log shows of a file event, taken from the
// record: its first word (type and the caller-fields bit) and, behind that
// bit, the caller's uid, gid, command and pid.
//
// Threading: the view borrows the record's texts; the record must outlive
// it and stay unchanged while it is used.
#pragma once

#include "common/toolkit/LogAuditInfo.h"
#include "net/messages/records/FileEvent.h"

AuditEvent AuditEventOf(const FileEvent& event);
