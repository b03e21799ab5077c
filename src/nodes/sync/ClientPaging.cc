/*
 * Judges one page by ordered checks, the first match deciding.
 */
#include "nodes/sync/ClientPaging.h"

#include <fmt/format.h>

namespace synctk {

PageDecision DecideClientPage(uint32_t offset, const ClientPage& page, uint32_t pages) {
  if (!page.paged) return {PageVerdict::kBroken, offset, "answer without paging"};
  // Comes before the empty check, so an empty last page completes the list.
  if (page.last_page) return {PageVerdict::kDone, offset, ""};
  if (page.node_count == 0) return {PageVerdict::kBroken, offset, fmt::format("empty page at offset {}", offset)};
  if (page.last_id <= offset) {
    return {PageVerdict::kBroken, offset,
            fmt::format("page at offset {} does not advance (last id {})", offset, page.last_id)};
  }
  // Page 4096 may still be the last; without that flag it ends the download here.
  if (pages >= kMaxClientPages) {
    return {PageVerdict::kBroken, offset, fmt::format("more than {} pages", kMaxClientPages)};
  }
  return {PageVerdict::kMore, page.last_id, ""};
}

}  // namespace synctk
