/*
 * Builds the audit view of a file event from its type word and caller fields.
 */
#include "net/messages/records/FileEventAudit.h"

// The type is passed on unmasked, so both sides must use the same bit.
static_assert(FileEvent::kCallerFields == AuditEvent::kCallerFields);

AuditEvent AuditEventOf(const FileEvent& event) {
  return AuditEvent{.word = event.type,
                    .uid = event.uid,
                    .gid = event.gid,
                    .comm = event.caller_info,
                    .pid = static_cast<int32_t>(event.pid)};
}
