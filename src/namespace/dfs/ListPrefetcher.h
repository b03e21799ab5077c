// ListPrefetcher: the thread ("scan_prefetch") that lists a directory's next
// page while the tree scan hands the current one to its callback, so that a
// large directory costs one round trip per page instead of a round trip plus
// the page's handling.
//
// A page's continuation offset is known only from its answer, so the pages
// of one directory are asked strictly one after the other, each from the
// offset the previous answer gave. At most one request is in flight beyond
// the page the scan holds: the request for page k+1 leaves once page k has
// arrived full and the scan has asked for page k (it holds it or waits for
// it). When the scan already waits, the request leaves the moment page k
// arrives, with no hand-over between the threads in between.
//
// Ownership: the scan that built it owns it and closes the open directory
// before it lets go of it; the destructor stops and joins the thread. The
// cluster map's objects and the clock outlive it.
//
// Threading: Open, Next and Close are called by one owner thread; the
// prefetching thread sends the requests. Both meet under lock_.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RPC.h"
#include "net/rpc/RpcClock.h"

class ListPrefetcher : public Thread {
 public:
  // What every page of one directory is asked with.
  struct Ask {
    EntryInfo entry;
    uint32_t owner = 0;
    uint32_t page_size = 0;
    uint32_t list_option = 0;
    int64_t hotsize = -1;
    int64_t cold = -1;
  };
  using PageRpc = RPC<ListDirFromOffsetRespMsg>;
  // One answered page: `rpc->resp` is readable when `err` is OK.
  struct Page {
    LormErr err = LormErr_OK;
    std::unique_ptr<PageRpc> rpc;
    // A full page: the directory may go on after it.
    bool Full(uint32_t page_size) const {
      return err == LormErr_OK && rpc->resp->names.size() == page_size;
    }
  };

  ListPrefetcher(const ClusterMap& map, RpcClock& clock);
  ~ListPrefetcher() override;

  // Lists the page at `offset` on the calling thread, with the listing's
  // tries and time-out.
  // `after_send(nullptr-or-socket, arg)`, when given, runs as the RPC's
  // after-send hook.
  static Page ListOne(const ClusterMap& map, RpcClock& clock, const Ask& ask, int64_t offset,
                      LormErr (*after_send)(Socket*, void*) = nullptr, void* after_send_arg = nullptr);

  // Starts listing `ask`'s directory from `offset`, the continuation of a
  // full page the caller holds; the first request leaves at once. Closes a
  // directory still open.
  void Open(const Ask& ask, int64_t offset);
  // The next page of the open directory, in order, waiting for it. Called
  // only after the caller's last page was full (so that one is on its way).
  Page Next();
  // Ends the open directory: waits for the request in flight, whose answer
  // is dropped with the pages not taken. Returns at once when none is open.
  void Close();

  // Also wakes the prefetching thread out of its wait for work.
  void TerminateSelf() override;

 protected:
  void Run() override;

 private:
  // Starts the thread the first time; false when it could not start, and
  // Next then lists each page on the owner's thread.
  bool EnsureStarted();
  // Whether a request may leave, and marking it sent (returns the offset it
  // lists from).
  bool MaySend() const REQUIRES(lock_);
  int64_t ClaimSend() REQUIRES(lock_);
  // The prefetching thread's hand-over of an answered page: wakes the owner
  // once per page, after the next request is out.
  void WakeOwner();
  static LormErr WakeOwnerAfterSend(Socket* sock, void* prefetcher);

  // Constant after construction.
  const ClusterMap map_;
  RpcClock& clock_;

  Mutex lock_;
  // The prefetching thread waits on work_ (a request may leave, or stop),
  // the owner on done_ (a page arrived, or an exchange ended).
  std::condition_variable work_;
  std::condition_variable done_;
  bool open_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool in_flight_ GUARDED_BY(lock_) = false;
  // ask_ and next_offset_ are changed under lock_, but read without it by
  // the exchange in flight (ask_) and used by the owner alone while no
  // thread runs: rules by state, which the analysis cannot express, so they
  // are not annotated.
  Ask ask_;
  // Where the next request lists from, and whether there is a next one:
  // the last answer was full and the owner asked for it.
  int64_t next_offset_ = 0;
  bool last_full_ GUARDED_BY(lock_) = false;
  // Pages the owner asked for (Next) and requests sent since Open; a
  // request may leave while sent_ <= asked_.
  uint64_t asked_ GUARDED_BY(lock_) = 0;
  uint64_t sent_ GUARDED_BY(lock_) = 0;
  // Answered pages not yet taken, in order (at most two: the one the owner
  // is about to take and the one listed right after it).
  std::deque<Page> ready_ GUARDED_BY(lock_);

  // A page went into ready_ with the owner not yet woken for it; the
  // prefetching thread's only.
  bool owner_unwoken_ = false;

  // Touched by the owner only.
  bool started_ = false;
  bool start_failed_ = false;
};
