#include "net/messages/records/BucketLinkState.h"

#include <iterator>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"

namespace s3link {

namespace {

// Entries of the transition table: never, only with force, always.
enum BucketLinkMove : uint8_t { kLinkNever, kLinkForced, kLinkAllowed };

// Rows: the held state (11 stands for every value above 10); columns: the
// target, 0 to 10.
constexpr BucketLinkMove N = kLinkNever;
constexpr BucketLinkMove F = kLinkForced;
constexpr BucketLinkMove Y = kLinkAllowed;
constexpr BucketLinkMove kLinkMoves[12][11] = {
    /* 0 Invalid      */ {N, Y, N, N, N, N, N, Y, N, N, N},
    /* 1 New          */ {N, N, Y, N, N, Y, N, Y, N, N, N},
    /* 2 Importing    */ {N, N, F, Y, N, N, N, F, N, Y, N},
    /* 3 Imported     */ {N, N, Y, N, N, Y, N, F, N, N, N},
    /* 4 Imported     */ {N, N, Y, N, N, Y, N, F, N, N, N},
    /* 5 Exporting    */ {N, N, N, N, N, F, Y, F, N, N, Y},
    /* 6 Exported     */ {N, N, Y, N, N, Y, N, Y, N, N, N},
    /* 7 Deleting     */ {N, N, N, N, N, N, N, F, Y, N, N},
    /* 8 Deleted      */ {N, N, N, N, N, N, N, F, N, N, N},
    /* 9 ImportFailed */ {N, N, Y, N, N, Y, N, F, N, N, N},
    /* 10 ExportFailed*/ {N, N, Y, N, N, Y, N, F, N, N, N},
    /* above 10       */ {N, N, N, N, N, N, N, F, N, N, N},
};

}  // namespace

const char* BucketLinkState::StateToStr(unsigned char state) {
  static const char* const kNames[] = {"Invalid",  "New",     "Importing", "Imported",     "Imported",    "Exporting",
                                       "Exported", "Deleting", "Deleted",  "ImportFailed", "ExportFailed"};
  return state < std::size(kNames) ? kNames[state] : "Unexpected";
}

bool BucketLinkState::ChangeTo(unsigned char target, bool dry_run, bool force) {
  bool ok = false;
  if (target == kImported2 || target > kExportFailed) {
    Assert(false, "Wont reach here");
  } else {
    const BucketLinkMove move = kLinkMoves[state_ > kExportFailed ? 11 : state_][target];
    ok = move == kLinkAllowed || (move == kLinkForced && force);
  }
  LOG(S3, INFO, "Check change state {}=>{} ok={} dry_run={}", ToStr(), StateToStr(target), ok, dry_run);
  if (!ok || dry_run) return ok;
  LOG(S3, INFO, "Changed state {}=>{}", ToStr(), StateToStr(target));
  state_ = target;
  return true;
}

}  // namespace s3link
