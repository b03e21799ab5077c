// The page-by-page download of the client list: the decision taken after each
// page, and the loop that drives a page fetcher with it. The management node
// answers pages in ascending id order; the next page starts after the last id
// of the previous one. A server that does not page, an empty page or a page
// that does not move past the offset without saying it is the last would make
// a naive loop ask for the same page forever, so those, and a page count past
// kMaxClientPages, end the download with an error and no nodes.
//
// Threading: plain functions on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/toolkit/LormErr.h"

namespace synctk {

// The largest page the agent asks for.
inline constexpr uint32_t kClientPageSize = 5000;
// 20 million clients at full pages; far beyond any cluster, small enough that
// a misbehaving server cannot keep the download going for long.
inline constexpr uint32_t kMaxClientPages = 4096;

// What one answer page said.
struct ClientPage {
  uint32_t node_count = 0;
  uint32_t last_id = 0;       // id of the page's last node; meaningless when empty
  bool paged = false;         // the answer carried the paging bit
  bool last_page = false;     // the answer's last-page flag (only read when paged)
};

enum class PageVerdict {
  kMore,    // ask for the next page at next_offset
  kDone,    // the list is complete
  kBroken,  // the server's paging cannot end; give up with `reason`
};

struct PageDecision {
  PageVerdict verdict = PageVerdict::kBroken;
  uint32_t next_offset = 0;
  std::string reason;
};

// `offset` is the offset the page was asked for; `pages` counts the pages
// received so far including this one.
PageDecision DecideClientPage(uint32_t offset, const ClientPage& page, uint32_t pages);

// Fetches one page at `offset` into `nodes` (appending) and describes it in
// `page`; a non-OK result ends the download with that result.
template <typename T>
using PageFetcher = std::function<LormErr(uint32_t offset, std::vector<T>& nodes, ClientPage& page)>;

// Runs the pages from offset 0 until the decision says done, then swaps the
// collected nodes into `out`. On a failed page or broken paging `out` is left
// unchanged; broken paging returns InternalError and its reason in `why`.
template <typename T>
LormErr CollectClientPages(const PageFetcher<T>& fetch, std::vector<T>& out, std::string* why) {
  std::vector<T> collected;
  uint32_t offset = 0;
  for (uint32_t pages = 1;; ++pages) {
    ClientPage page;
    LormErr err = fetch(offset, collected, page);
    if (err != LormErr_OK) return err;
    PageDecision next = DecideClientPage(offset, page, pages);
    if (next.verdict == PageVerdict::kDone) {
      out.swap(collected);
      return LormErr_OK;
    }
    if (next.verdict == PageVerdict::kBroken) {
      if (why) *why = std::move(next.reason);
      return LormErr_InternalError;
    }
    offset = next.next_offset;
  }
}

}  // namespace synctk
