/*
 * Formats a listing request as text and guards the decoding of its answer: the payload is decoded
 * first, then the lengths of the parallel lists are compared, and a mismatch fails the decode.
 */
#include "net/messages/nsquery/ListDirMsgs.h"

#include <execinfo.h>
#include <fmt/format.h>

#include <cstdlib>

#include "common/toolkit/Log.h"

std::string ListDirFromOffsetMsg::ToStr() const {
  const EntryInfo& dir = entry_info.Get();
  return fmt::format("filename={} eid={} peid={} fileevent={} off={} max={} hotsize={} cold={}", dir.file_name,
                     dir.entry_id, dir.parent_entry_id, file_event.str(), server_offset, max_count, hot_size, cold);
}

bool ListDirFromOffsetRespMsg::DecodePayload(const char* buf, size_t len) {
  // An answer cut short or with a wrong collection total is already
  // rejected; the check would only add a backtrace for it.
  return NetMessageEncDec::DecodePayload(buf, len) && SanityCheck();
}

bool ListDirFromOffsetRespMsg::SanityCheck() const {
  LOG(GENERAL, DBG, "types={} names={} eids={} offsets={}", entry_types.size(), names.size(), entry_ids.size(),
      server_offsets.size());
  size_t n = entry_types.size();
  bool ok = names.size() == n && entry_ids.size() == n && server_offsets.size() == n;
  // Without the flag these two lists are not on the wire, so their lengths must not count.
  if (feature_flags & kWithOwners) ok = ok && owner_ids.size() == n && entry_feature_flags.size() == n;
  if (ok) return true;
  LOG(GENERAL, WARN, "Sanity check failed");
  if (Logger::logger_) {
    void* frames[32];
    int count = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, count);
    Logger::logger_->LogBacktrace(count, symbols);
    // backtrace_symbols returns one malloc'd block that also holds the strings, so a single free
    // releases them all.
    std::free(symbols);
  }
  return false;
}
