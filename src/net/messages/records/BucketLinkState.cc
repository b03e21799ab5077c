/*
 * Decides state changes of a link by looking up the held state and the target in a constant table,
 * and names the states for the log. ChangeTo stores the target only after the lookup, the force
 * rule and the dry-run test have all let it through.
 */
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
constexpr BucketLinkMove LN = kLinkNever;
constexpr BucketLinkMove LF = kLinkForced;
constexpr BucketLinkMove LY = kLinkAllowed;
// Row 3, column 2 is LY, so Imported may go to Importing again; row 2, column 7 is LF, so a
// running import goes to Deleting only with force.
constexpr BucketLinkMove kLinkMoves[12][11] = {
    /* 0 Invalid      */ {LN, LY, LN, LN, LN, LN, LN, LY, LN, LN, LN},
    /* 1 New          */ {LN, LN, LY, LN, LN, LY, LN, LY, LN, LN, LN},
    /* 2 Importing    */ {LN, LN, LF, LY, LN, LN, LN, LF, LN, LY, LN},
    /* 3 Imported     */ {LN, LN, LY, LN, LN, LY, LN, LF, LN, LN, LN},
    /* 4 Imported     */ {LN, LN, LY, LN, LN, LY, LN, LF, LN, LN, LN},
    /* 5 Exporting    */ {LN, LN, LN, LN, LN, LF, LY, LF, LN, LN, LY},
    /* 6 Exported     */ {LN, LN, LY, LN, LN, LY, LN, LY, LN, LN, LN},
    /* 7 Deleting     */ {LN, LN, LN, LN, LN, LN, LN, LF, LY, LN, LN},
    /* 8 Deleted      */ {LN, LN, LN, LN, LN, LN, LN, LF, LN, LN, LN},
    /* 9 ImportFailed */ {LN, LN, LY, LN, LN, LY, LN, LF, LN, LN, LN},
    /* 10 ExportFailed*/ {LN, LN, LY, LN, LN, LY, LN, LF, LN, LN, LN},
    /* above 10       */ {LN, LN, LN, LN, LN, LN, LN, LF, LN, LN, LN},
};

}  // namespace

// States 3 and 4 share a name, so log text cannot tell them apart.
const char* BucketLinkState::StateToStr(unsigned char state) {
  static const char* const kNames[] = {"Invalid",  "New",     "Importing", "Imported",     "Imported",    "Exporting",
                                       "Exported", "Deleting", "Deleted",  "ImportFailed", "ExportFailed"};
  return state < std::size(kNames) ? kNames[state] : "Unexpected";
}

bool BucketLinkState::ChangeTo(unsigned char target, bool dry_run, bool force) {
  bool ok = false;
  // This test also keeps `target` within the 11 columns of the table.
  if (target == kImported2 || target > kExportFailed) {
    Assert(false, "Wont reach here");
  } else {
    // The held byte can have any value, so those above 10 share the last row: 200 uses row 11.
    const BucketLinkMove move = kLinkMoves[state_ > kExportFailed ? 11 : state_][target];
    ok = move == kLinkAllowed || (move == kLinkForced && force);
  }
  LOG(S3, INFO, "Check change state {}=>{} ok={} dry_run={}", ToStr(), StateToStr(target), ok, dry_run);
  if (!ok || dry_run) return ok;
  // Logged before the assignment, because ToStr() must still name the old state.
  LOG(S3, INFO, "Changed state {}=>{}", ToStr(), StateToStr(target));
  state_ = target;
  return true;
}

}  // namespace s3link
