// recycle::ListFileInRecycleWork: one page of the entries recycled in a bin,
// by time (no directory: the page starts at a time marker or a key) or by
// directory (the entries below a directory of the bin, each sub-directory
// shown once), forward or backward from a key; the entries outside the
// request's time window are left out.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/messages/recycle/Recycle.h"
#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class ListFileInRecycleWork : public RecycleWork {
 public:
  // The request's list modes.
  static constexpr uint32_t kFirstPage = 0;
  static constexpr uint32_t kPrevPage = 1;
  static constexpr uint32_t kNextPage = 2;
  static constexpr uint32_t kLastPage = 3;

  ListFileInRecycleWork(SynchronizedCounter* counter, PaskAgent::ListFilesInRecycleResponse* response,
                        std::shared_ptr<RecycleOps> ops, uint32_t id, std::string dir_path, std::string key,
                        uint32_t list_mode, std::string begin_time, std::string end_time);

  // Checks the listing's arguments by its mode and fills `listing` (the
  // bin id, the directory, the time marker); true when the listing may go
  // on, otherwise the reason is logged. A last page becomes a page before
  // the end: the mode becomes kPrevPage and the key the end's.
  bool CheckArgs(Recycle& listing);
  // Appends the entries of `page` whose recycle time lies in the request's
  // window (both bounds inclusive, 0: none), at most 100; `by_dir` shows
  // each entry's path below `dir`, `expiration_days` makes its expiry.
  void PrintRecycleKv(const RecycleKvMap& page, bool by_dir, const std::string& dir, uint64_t expiration_days);

  // Read back after CheckArgs.
  uint32_t list_mode() const { return list_mode_; }
  const std::string& key() const { return key_; }

 protected:
  void Run() override;

 private:
  // Logs `why` at WARN and refuses.
  static bool Refuse(const std::string& why);

  PaskAgent::ListFilesInRecycleResponse* const response_;
  const uint32_t id_;
  const std::string dir_path_;
  std::string key_;
  uint32_t list_mode_;
  const std::string begin_time_;
  const std::string end_time_;
};

}  // namespace recycle
