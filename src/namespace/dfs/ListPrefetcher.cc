#include "namespace/dfs/ListPrefetcher.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"

namespace {

// A listing may filter a large directory on the server in one exchange.
constexpr RpcTimeoutCfg kListPageTimeout{600000, false, true};
// The filter mode and the filter values are always carried.
constexpr uint16_t kListPageFlags = ListDirFromOffsetMsg::kWithFilter | ListDirFromOffsetMsg::kWithFilterValues;
static_assert(kListPageFlags == 0x06);
// Waits for a page or for work are taken in slices of this length; what
// ends them is the listing's own tries and time-out.
constexpr std::chrono::seconds kPrefetchWaitSlice{1};
// The thread ends within one exchange; past this its end is logged as slow.
constexpr int kPrefetchJoinMs = 10000;

}  // namespace

ListPrefetcher::ListPrefetcher(const ClusterMap& map, RpcClock& clock)
    : Thread("scan_prefetch"), map_(map), clock_(clock) {}

ListPrefetcher::~ListPrefetcher() {
  Close();
  TerminateSelf();
  if (!started_) return;
  if (!TimedJoin(kPrefetchJoinMs)) {
    LOG(S3, WARN, "Listing prefetch thread is slow to end, waiting for it. name={}", GetName());
    Join();
  }
}

ListPrefetcher::Page ListPrefetcher::ListOne(const ClusterMap& map, RpcClock& clock, const Ask& ask,
                                             int64_t offset, LormErr (*after_send)(Socket*, void*),
                                             void* after_send_arg) {
  ListDirFromOffsetMsg request;
  request.entry_info.ref = &ask.entry;
  request.server_offset = offset;
  request.max_count = ask.page_size;
  request.base_option = 1;
  request.filter_mode = static_cast<uint8_t>(ask.list_option);
  request.hot_size = ask.hotsize;
  request.cold = static_cast<int32_t>(ask.cold);
  request.feature_flags = kListPageFlags;
  Page page;
  page.rpc = std::make_unique<PageRpc>(map, ListDirFromOffsetRespMsg::kType, clock);
  page.rpc->recv_timeout = kListPageTimeout;
  page.rpc->after_send = after_send;
  page.rpc->after_send_arg = after_send_arg;
  page.err = page.rpc->SendWithRetry(request, NODETYPE_Meta, ask.owner, ask.entry.IsMirrored(), false);
  return page;
}

bool ListPrefetcher::EnsureStarted() {
  if (started_ || start_failed_) return started_;
  try {
    Start();
    started_ = true;
  } catch (const std::system_error& e) {
    // Not fatal: the pages are then listed one after the other, as without
    // a prefetch.
    LOG(S3, WARN, "Failed to start the listing prefetch, listing pages in turn. err={}", e.what());
    start_failed_ = true;
  }
  return started_;
}

void ListPrefetcher::Open(const Ask& ask, int64_t offset) {
  Close();
  const bool threaded = EnsureStarted();
  ScopedLock lock(lock_);
  open_ = true;
  ask_ = ask;
  next_offset_ = offset;
  last_full_ = true;
  asked_ = 0;
  sent_ = 0;
  if (threaded) work_.notify_one();
}

ListPrefetcher::Page ListPrefetcher::Next() {
  if (!started_) {
    // No thread: the owner lists the page itself. ask_ and the cursor are
    // then touched by the owner only.
    Page page = ListOne(map_, clock_, ask_, next_offset_);
    if (page.Full(ask_.page_size)) next_offset_ = page.rpc->resp->new_server_offset;
    return page;
  }
  UniqueLock lock(lock_);
  ++asked_;
  // The page asked for may be in already, holding back the one after it.
  if (!ready_.empty()) work_.notify_one();
  // A full page was taken last, so its successor is in flight or about to
  // leave: the wait ends with that exchange. A caller that asks past the
  // end of the directory gets an error rather than a wait for nothing.
  while (ready_.empty()) {
    if (!open_ || !(in_flight_ || last_full_)) {
      Page none;
      none.err = LormErr_InternalError;
      return none;
    }
    done_.wait_for(lock.Native(), kPrefetchWaitSlice);
  }
  Page page = std::move(ready_.front());
  ready_.pop_front();
  return page;
}

void ListPrefetcher::Close() {
  std::deque<Page> dropped;
  {
    UniqueLock lock(lock_);
    if (!open_) return;
    open_ = false;
    // The exchange in flight reads ask_; its answer is dropped when it
    // comes. Bounded by the listing's tries and time-out.
    while (in_flight_) done_.wait_for(lock.Native(), kPrefetchWaitSlice);
    dropped.swap(ready_);
    last_full_ = false;
  }
}

void ListPrefetcher::TerminateSelf() {
  {
    ScopedLock lock(lock_);
    stopping_ = true;
    work_.notify_all();
  }
  Thread::TerminateSelf();
}

void ListPrefetcher::WakeOwner() {
  if (!owner_unwoken_) return;
  owner_unwoken_ = false;
  // Outside the lock: a waiter woken inside it would at once wait again,
  // for the lock.
  done_.notify_all();
}

LormErr ListPrefetcher::WakeOwnerAfterSend(Socket* sock, void* prefetcher) {
  (void)sock;
  static_cast<ListPrefetcher*>(prefetcher)->WakeOwner();
  return LormErr_OK;
}

bool ListPrefetcher::MaySend() const { return !stopping_ && open_ && last_full_ && sent_ <= asked_; }

int64_t ListPrefetcher::ClaimSend() {
  in_flight_ = true;
  last_full_ = false;
  ++sent_;
  return next_offset_;
}

void ListPrefetcher::Run() {
  UniqueLock lock(lock_);
  while (!stopping_) {
    if (!MaySend()) {
      work_.wait_for(lock.Native(), kPrefetchWaitSlice);
      continue;
    }
    int64_t offset = ClaimSend();
    lock.Unlock();
    // While the owner keeps asking, each answer's successor is claimed in
    // the same hold of the lock that hands the answer over, and sent before
    // the owner is woken for that answer: woken first, the owner would take
    // the processor from this thread and the request would leave late.
    for (;;) {
      // ask_ stays as it is while a request is in flight: Open closes
      // first, and Close waits for the exchange.
      Page page = ListOne(map_, clock_, ask_, offset, &ListPrefetcher::WakeOwnerAfterSend, this);
      // No frame went out: the page in hand must not wait for this one.
      WakeOwner();
      lock.Lock();
      in_flight_ = false;
      if (open_) {
        last_full_ = page.Full(ask_.page_size);
        if (last_full_) next_offset_ = page.rpc->resp->new_server_offset;
        ready_.push_back(std::move(page));
      }
      const bool again = MaySend();
      if (again) offset = ClaimSend();
      lock.Unlock();
      owner_unwoken_ = true;
      // With a next request, the owner is woken once it is out.
      if (!again) {
        WakeOwner();
        break;
      }
    }
    lock.Lock();
  }
}
