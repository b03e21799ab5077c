// The S3 store's tiering resync states: runs opened and ended with their
// epochs, times and counters, the counts of an earlier run refused, the
// finished test, and the decisions CheckS3TieringNeedResync takes from the
// tierings' bucket health and state.
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "s3/S3Store.h"

namespace {

constexpr uint32_t kNotRunning = TieringResyncStatus::kNotRunning;
constexpr uint32_t kFinished = TieringResyncStatus::kFinished;
constexpr uint32_t kRunning = TieringResyncStatus::kRunning;
constexpr uint32_t kInterrupted = TieringResyncStatus::kInterrupted;
constexpr uint32_t kError = TieringResyncStatus::kError;

// A store on a clock the test moves.
struct ClockedStore {
  // The store's clock reads this member through a captured this, so the object has to stay where
  // it was built. Time stands still until a test assigns now, which makes start and end times
  // exact.
  int64_t now = 1000;
  S3Store store{[this] { return now; }};

  S3TieringResyncInfo Info(uint32_t id) {
    S3TieringResyncInfo info;
    // EXPECT is used because ASSERT needs a function returning void. For an absent id the test
    // fails with that id in the message and goes on with a default record.
    EXPECT_TRUE(store.GetTieringResyncInfo(id, info)) << id;
    return info;
  }
};

// Follows tiering 3 through two runs and a reset, with tiering 4 as a record that never ran. The
// steps build on each other: epochs, times and counters checked late depend on the earlier calls.
TEST(S3StoreResyncTest, RunsOpenAndEndWithTheirEpochs) {
  ClockedStore s;
  S3TieringResyncInfo absent;
  // An unknown id counts as free, so a run may start, but it is neither running nor "not running":
  // that last answer needs a stored record.
  EXPECT_FALSE(s.store.GetTieringResyncInfo(3, absent));
  EXPECT_EQ(s.store.GetTieringResyncEpoch(3), 0u);
  EXPECT_TRUE(s.store.IsTieringResyncFree(3));
  EXPECT_FALSE(s.store.IsTieringResyncRunning(3));
  EXPECT_FALSE(s.store.IsTieringResyncNotRunning(3));
  EXPECT_FALSE(s.store.SetTieringResyncType(3, true));

  // A first state that is not a run records only its end.
  s.store.SetTieringResyncState(4, kError, true);
  // The full flag passed as true is not kept, and the epoch stays 0, since no run was opened. The
  // list of full runs further down relies on this.
  S3TieringResyncInfo failed = s.Info(4);
  EXPECT_EQ(failed.status, kError);
  EXPECT_FALSE(failed.full_recover);
  EXPECT_EQ(failed.start_time, 0);
  EXPECT_EQ(failed.end_time, 1000);
  EXPECT_EQ(failed.epoch, 0u);

  // Opening a run raises the epoch from 0 to 1, stamps the start and leaves the end at 0.
  s.store.SetTieringResyncState(3, kRunning, true);
  S3TieringResyncInfo first = s.Info(3);
  EXPECT_EQ(first.epoch, 1u);
  EXPECT_EQ(first.start_time, 1000);
  EXPECT_EQ(first.end_time, 0);
  EXPECT_TRUE(first.full_recover);
  EXPECT_TRUE(s.store.IsTieringResyncRunning(3));
  EXPECT_FALSE(s.store.IsTieringResyncFree(3));
  EXPECT_TRUE(s.store.IsTieringResyncAsFull(3));
  // The second argument is the epoch the caller believes it counts for; the three flags pick the
  // total, error and success counters. These two calls leave total 2 and success 1, so the next
  // run has something to clear.
  EXPECT_TRUE(s.store.TieringResyncIncrease(3, 1, true, false, false));
  EXPECT_TRUE(s.store.TieringResyncIncrease(3, 1, true, false, true));

  // The same status again changes nothing, not even the full flag.
  s.now = 1100;
  s.store.SetTieringResyncState(3, kRunning, false);
  EXPECT_EQ(s.Info(3).start_time, 1000);
  EXPECT_TRUE(s.Info(3).full_recover);

  s.now = 1200;
  // The update form takes no full flag, so the run's kind stays as it was. Ending in interrupted
  // stamps the end and makes the tiering free again.
  s.store.UpdateTieringResyncState(3, kInterrupted);
  EXPECT_EQ(s.Info(3).end_time, 1200);
  EXPECT_TRUE(s.store.IsTieringResyncFree(3));

  // A new run: epoch 2, counters back to 0, and counts of run 1 refused.
  s.now = 1300;
  s.store.SetTieringResyncState(3, kRunning, false);
  S3TieringResyncInfo second = s.Info(3);
  EXPECT_EQ(second.epoch, 2u);
  EXPECT_EQ(second.start_time, 1300);
  EXPECT_EQ(second.end_time, 0);
  EXPECT_FALSE(second.full_recover);
  EXPECT_EQ(second.total_work + second.error_work + second.success_work, 0u);
  // Work begun under run 1 may report late. Its epoch 1 no longer matches the current 2, so the
  // call returns false and the new run's counters stay clean.
  EXPECT_FALSE(s.store.TieringResyncIncrease(3, 1, true, true, true));
  // An id without a record is refused too, even with epoch 0, the value GetTieringResyncEpoch
  // returns for an absent id.
  EXPECT_FALSE(s.store.TieringResyncIncrease(9, 0, true, true, true));
  S3TieringResyncInfo unchanged = s.Info(3);
  EXPECT_EQ(unchanged.total_work + unchanged.error_work + unchanged.success_work, 0u);

  // Turns the open run from incremental into full without a new epoch, which is what puts tiering
  // 3 in the list below.
  EXPECT_TRUE(s.store.SetTieringResyncType(3, true));
  std::list<S3TieringResyncInfo> full = {S3TieringResyncInfo()};
  s.store.GetTieringFullResyncAsList(full);
  ASSERT_EQ(full.size(), 1u) << "the caller's entries are dropped, 4 is not a full run";
  EXPECT_EQ(full.front().tiering_id, 3u);

  // Finishing by update records the end; running by update does not.
  s.now = 1400;
  s.store.UpdateTieringResyncState(3, kFinished);
  EXPECT_EQ(s.Info(3).end_time, 1400);
  EXPECT_FALSE(s.store.IsTieringResyncFree(3)) << "a finished run stays until reset";
  s.now = 1500;
  // Status alone changes: the old end time 1400 and epoch 2 remain, so a run opened this way would
  // share its epoch with counts of the previous one.
  s.store.UpdateTieringResyncState(3, kRunning);
  EXPECT_EQ(s.Info(3).end_time, 1400);
  EXPECT_EQ(s.Info(3).epoch, 2u) << "only SetTieringResyncState opens a run";

  // Reset keeps the record but clears it, epoch included. That is why the tiering now answers "not
  // running", which an absent id does not.
  s.store.ResetTieringResyncState(3);
  S3TieringResyncInfo reset = s.Info(3);
  EXPECT_EQ(reset.tiering_id, 3u);
  EXPECT_EQ(reset.status, kNotRunning);
  EXPECT_EQ(reset.epoch, 0u);
  EXPECT_EQ(reset.start_time + reset.end_time, 0);
  EXPECT_TRUE(s.store.IsTieringResyncNotRunning(3));
}

// A run is finished when success has reached the total or an error was counted. For example, total
// 3 with 2 done is still open, while total 3 with 1 error and 1 done is finished with has_error
// set.
TEST(S3StoreResyncTest, FinishedTest) {
  struct Case {
    int total;
    int errors;
    int done;
    bool finished;
    bool has_error;
  };
  const Case cases[] = {
      {0, 0, 0, true, false},
      {3, 0, 2, false, false},
      {3, 0, 3, true, false},
      // One error ends the run although work is left.
      {3, 1, 1, true, true},
  };
  for (const Case& c : cases) {
    ClockedStore s;
    // Opens the run first, because the counting calls below pass epoch 1 and are refused without a
    // matching run.
    s.store.SetTieringResyncState(5, kRunning, true);
    for (int i = 0; i < c.total; ++i) s.store.TieringResyncIncrease(5, 1, true, false, false);
    for (int i = 0; i < c.errors; ++i) s.store.TieringResyncIncrease(5, 1, false, true, false);
    for (int i = 0; i < c.done; ++i) s.store.TieringResyncIncrease(5, 1, false, false, true);
    // Starts from the opposite of the wanted value, so a call that leaves has_error unwritten
    // fails.
    bool has_error = !c.has_error;
    EXPECT_EQ(s.store.IsTieringResyncFinished(5, has_error), c.finished) << c.total << c.errors << c.done;
    EXPECT_EQ(has_error, c.has_error);
  }
  ClockedStore s;
  // Begins as true, to show that an absent id also writes false and doesn't just return.
  bool has_error = true;
  EXPECT_TRUE(s.store.IsTieringResyncFinished(5, has_error)) << "absent";
  EXPECT_FALSE(has_error);
}

// The health goes into sync_state and the up or down state into bucket_state, both inside the
// tiering's own record. No bucket record is stored for the resync decisions, so they must rest on
// these fields.
S3TieringCfg Tiering(uint32_t id, uint32_t backup, uint8_t health, uint8_t state = S3BucketInfo::kUp) {
  S3TieringCfg cfg;
  cfg.tid = id;
  cfg.buckets.bucket_id = 1;
  cfg.buckets.backup_bucket_id = backup;
  cfg.buckets.sync_state = health;
  cfg.buckets.bucket_state = state;
  return cfg;
}

// Each row puts one tiering in a fresh store, brings its resync record to the "before" state, runs
// the check once and compares both the return value and what is left.
TEST(S3StoreResyncTest, NeedResyncDecisions) {
  constexpr uint8_t kClean = 0, kFull = 1, kInc = 2, kWarn = 3;
  constexpr uint32_t kAbsent = 99;
  struct Case {
    const char* what;
    // 0 means the tiering has no backup bucket, and then no resync starts even when the health
    // asks for a full rebuild.
    uint32_t backup;
    uint8_t health;
    uint8_t state;
    // The state before the check: kAbsent, or a status with its full flag.
    uint32_t before;
    bool before_full;
    // What the check returns. It is true when a run was started or aborted, but false when a
    // finished one is reset.
    bool acted;
    // The state after: kAbsent, or its status, full flag and epoch.
    uint32_t after;
    bool after_full;
    uint32_t epoch;
    // Null means the row makes no claim about the log, not that nothing is logged.
    const char* logged;
  };
  // Epochs show whether a new run opened. "Restart after an error" ends at 2, because the setup
  // opened run 1 and the check opened run 2; the abort rows stay at 1. In the state column 3 is
  // up, 4 down and 2 manually down. Asking for a full rebuild during an incremental run returns
  // true but leaves that run incremental at epoch 1.
  const Case cases[] = {
      {"no backup bucket", 0, kFull, 3, kAbsent, false, false, kAbsent, false, 0, nullptr},
      {"full rebuild starts", 7, kFull, 3, kAbsent, false, true, kRunning, true, 1, nullptr},
      {"incremental rebuild starts", 7, kInc, 3, kAbsent, false, true, kRunning, false, 1, nullptr},
      {"clean starts nothing", 7, kClean, 3, kAbsent, false, false, kAbsent, false, 0, nullptr},
      {"warning starts nothing", 7, kWarn, 3, kInterrupted, false, false, kInterrupted, false, 1, nullptr},
      {"restart after an error", 7, kFull, 3, kError, false, true, kRunning, true, 2, nullptr},
      {"finished and clean is reset", 7, kClean, 3, kFinished, true, false, kNotRunning, false, 0,
       "Reset tiering resync, tieringID=6, because of local bucket clean."},
      {"finished but not clean stays", 7, kFull, 3, kFinished, true, false, kFinished, true, 1, nullptr},
      {"running on a down bucket is aborted", 7, kFull, 4, kRunning, true, true, kInterrupted, true, 1,
       "abort this recover tiering, tieringID=6, because of bad local bucket."},
      {"running on a manually down bucket is aborted", 7, kClean, 2, kRunning, false, true, kInterrupted, false, 1,
       "abort this recover tiering"},
      {"incremental asked during a full run", 7, kInc, 3, kRunning, true, false, kRunning, true, 1,
       "Ignore this tieringID=6 inc-resync, because full-resync is in progress."},
      {"full asked during an incremental run", 7, kFull, 3, kRunning, false, true, kRunning, false, 1, nullptr},
      {"clean while running", 7, kClean, 1, kRunning, true, false, kRunning, true, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew for each row, so the count of exactly one message can't include lines from an
    // earlier row.
    LogCapture log;
    ClockedStore s;
    s.store.AddS3TieringCfg(6, Tiering(6, c.backup, c.health, c.state));
    if (c.before != kAbsent) {
      // Every state a run left: opened once, then moved to its status.
      s.store.SetTieringResyncState(6, kRunning, c.before_full);
      // Setting the status directly on an absent record would leave epoch 0 and drop the full
      // flag, hence the opening call before this one. For rows that start as running, this second
      // call changes nothing.
      s.store.SetTieringResyncState(6, c.before, c.before_full);
    }
    EXPECT_EQ(s.store.CheckS3TieringNeedResync(), c.acted);
    S3TieringResyncInfo info;
    const bool present = s.store.GetTieringResyncInfo(6, info);
    EXPECT_EQ(present, c.after != kAbsent);
    if (present) {
      EXPECT_EQ(info.status, c.after);
      EXPECT_EQ(info.full_recover, c.after_full);
      EXPECT_EQ(info.epoch, c.epoch);
    }
    if (c.logged) {
      // The ignored incremental request is logged at debug level and the other messages at info. A
      // row that expects another debug message needs this condition extended.
      EXPECT_EQ(log.Find(c.before == kRunning && c.health == kInc ? "DBG" : "INFO", c.logged).size(), 1u);
    }
  }
}

}  // namespace
