// recycle::ListRecycleFilesWork: one metadata server's (or mirror group's)
// page of a bin's recycled files, asked for by RecycleOps::ListFiles on the
// sub-work queue, one work per target, all at once. CutRecyclePage: how the
// merged pages of all targets become the one page a caller gets.
//
// Ownership: the work shares its page, its result, its counter and the
// context of the operations that made it with the caller, so a caller that
// gave up waiting (the application stops) leaves nothing the work still
// writes to or reads from behind.
//
// Threading: the work runs on one worker; it writes only its own page and
// result, then marks them answered and counts the counter; the caller reads
// a page once it is marked answered (or the count is complete).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/recycle/Recycle.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/rpc/RPC.h"
#include "recycle/RecycleOps.h"

namespace recycle {

// The most entries a target is asked for, and a cut page holds.
inline constexpr size_t kRecyclePageSize = 100;

class ListRecycleFilesWork : public Work {
 public:
  ListRecycleFilesWork(Recycle bin, std::string last, bool prev, uint16_t target_id,
                       std::shared_ptr<const RecycleOps::Context> ctx, std::shared_ptr<SynchronizedCounter> counter,
                       std::shared_ptr<RecycleKvMap> files, std::shared_ptr<LormErr> err,
                       std::shared_ptr<std::atomic<bool>> answered = nullptr);
  ~ListRecycleFilesWork() override;

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

  // The key a page starts from when the caller gave none: for a whole-bin
  // listing the bin's time marker "T:<id>:<expire_time as 20 digits>", for a
  // directory listing empty.
  static std::string StartKey(const Recycle& bin);

 private:
  const Recycle bin_;
  const std::string last_;
  const bool prev_;
  const uint16_t target_id_;
  const std::shared_ptr<const RecycleOps::Context> ctx_;
  const std::shared_ptr<SynchronizedCounter> counter_;
  const std::shared_ptr<RecycleKvMap> files_;
  const std::shared_ptr<LormErr> err_;
  // Set (release) once page and result are written, before the count, so
  // that the caller may read this target's page while others are out.
  const std::shared_ptr<std::atomic<bool>> answered_;
  // The last exchange with its answer, kept for the work's life.
  std::unique_ptr<RPC<RecycleMdsOpRespMsg>> rpc_;
};

// Cuts `merged` (taken over) into `files` (passed empty). A whole-bin listing (`dir`
// empty) keeps everything forward and the last kRecyclePageSize entries
// backward. A directory listing walks forward (backward with `prev`) and
// keeps the files directly in `dir` and, of each sub-directory, the first
// entry met, until kRecyclePageSize entries are kept.
void CutRecyclePage(RecycleKvMap&& merged, bool prev, const std::string& dir, RecycleKvMap& files);

}  // namespace recycle
