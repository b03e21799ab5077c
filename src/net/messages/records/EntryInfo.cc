/*
 * Formats an entry for log lines, with its known flag bits as letters.
 */
#include "net/messages/records/EntryInfo.h"

#include <fmt/format.h>

std::string EntryInfo::str() const {
  std::string letters;
  if (feature_flags & kFlagI) letters += 'i';
  if (feature_flags & kFlagMirrored) letters += 'm';
  if (feature_flags & kFlagU) letters += 'u';
  // The letters follow the type directly: type 2 with flags 0x3 ends in "type=2im".
  return fmt::format("(owner={} peid={} eid={} f={} type={}{})", owner_id, parent_entry_id, entry_id, file_name,
                     entry_type, letters);
}
