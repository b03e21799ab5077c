// The link state machine: every held state against every target, with and
// without force, and the log lines of a decision.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/records/BucketLinkState.h"

namespace {

using s3link::BucketLinkState;

// The rule read by target: which held states reach it, and which only with
// force. Held state 11 stands for every value above 10.
struct Reach {
  // Held states that reach the target whether or not force is given.
  std::set<int> allowed;
  // Held states that reach it only with force; a state in neither set is refused both ways.
  std::set<int> forced;
};
// Gives the expected answer for one target as two sets. For target 2, held state 3 passes without
// force, held state 2 passes only with it, and held state 5 is refused even with force.
Reach ReachOf(int target) {
  const std::set<int> every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  switch (target) {
    case 1:
      return {{0}, {}};
    case 2:
      return {{1, 3, 4, 6, 9, 10}, {2}};
    case 5:
      return {{1, 3, 4, 6, 9, 10}, {5}};
    case 3:
    case 9:
      return {{2}, {}};
    case 6:
    case 10:
      return {{5}, {}};
    case 7: {
      // Starts from all held states and takes out the three that need no force, which leaves 2, 3,
      // 4, 5, 7, 8, 9, 10 and 11 as the forced ones.
      std::set<int> forced = every;
      for (int s : {0, 1, 6}) forced.erase(s);
      return {{0, 1, 6}, forced};
    }
    case 8:
      return {{7}, {}};
  }
  return {};  // 0 and 4
}

// Covers 12 held states, 11 targets, force on and off, and dry run on and off: 528 decisions, each
// checked for its result and for the state left behind.
TEST(BucketLinkStateTest, TransitionTable) {
  LogCapture capture(Log_WARN);
  for (int held = 0; held <= 11; ++held) {
    for (int target = 0; target <= 10; ++target) {
      const Reach reach = ReachOf(target);
      for (bool force : {false, true}) {
        const bool expected = reach.allowed.count(held) || (force && reach.forced.count(held));
        for (bool dry_run : {true, false}) {
          // 11 is only an index into the sets; the state object is given 200, to show that a value
          // far above 10 follows the same rule.
          const uint8_t start = held == 11 ? 200 : static_cast<uint8_t>(held);
          // A new object for each decision, because an accepted change moves the state and would
          // falsify the next start value.
          BucketLinkState state(start);
          EXPECT_EQ(state.ChangeTo(static_cast<unsigned char>(target), dry_run, force), expected)
              << held << "=>" << target << " force=" << force << " dry_run=" << dry_run;
          // The state moves only when the change is accepted and is not a dry run. Otherwise it
          // must still hold start, which for held state 11 is 200 and not 11.
          EXPECT_EQ(static_cast<uint8_t>(state), expected && !dry_run ? target : start) << held << "=>" << target;
        }
      }
    }
  }
}

// Target 4 has a printable name but no way in, while 11 and 255 have neither; force helps none of
// them.
TEST(BucketLinkStateTest, TargetsOutsideTheTableAreRefused) {
  LogCapture capture(Log_DBG);
  for (unsigned target : {4u, 11u, 255u}) {
    for (bool force : {false, true}) {
      BucketLinkState state(BucketLinkState::kImported);
      EXPECT_FALSE(state.ChangeTo(static_cast<unsigned char>(target), false, force));
      EXPECT_EQ(static_cast<uint8_t>(state), BucketLinkState::kImported);
    }
  }
  // Three targets times two force values give six refusals, each with one such line.
  EXPECT_EQ(capture.Find("INFO", "Unexpected condition Wont reach here").size(), 6u);
  // Target 4 prints as Imported, which accounts for two lines; 11 and 255 both print as
  // Unexpected, which accounts for the other four.
  EXPECT_EQ(capture.Find("INFO", "Check change state Imported=>Imported ok=false dry_run=false").size(), 2u);
  EXPECT_EQ(capture.Find("INFO", "Check change state Imported=>Unexpected ok=false dry_run=false").size(), 4u);
}

TEST(BucketLinkStateTest, LogLinesOfADecision) {
  LogCapture capture(Log_DBG);
  BucketLinkState state(BucketLinkState::kImporting);
  // Going from Importing to itself needs force. The refusal still logs its decision, but no change
  // line may follow.
  EXPECT_FALSE(state.ChangeTo(BucketLinkState::kImporting, false, false));
  EXPECT_EQ(capture.Find("INFO", "Check change state Importing=>Importing ok=false dry_run=false").size(), 1u);
  EXPECT_TRUE(capture.Find("INFO", "Changed state").empty());

  capture.Clear();
  EXPECT_TRUE(state.ChangeTo(BucketLinkState::kImporting, false, true));
  EXPECT_EQ(capture.Find("INFO", "Check change state Importing=>Importing ok=true dry_run=false").size(), 1u);
  // A forced change to the same state counts as a change and is logged as one, although the value
  // stays the same.
  EXPECT_EQ(capture.Find("INFO", "Changed state Importing=>Importing").size(), 1u);

  // A dry run decides and logs the decision only.
  capture.Clear();
  EXPECT_TRUE(state.ChangeTo(BucketLinkState::kImported, true, false));
  EXPECT_EQ(static_cast<uint8_t>(state), BucketLinkState::kImporting);
  // Exactly one line in total, so a dry run cannot have logged a change under some other wording
  // either.
  EXPECT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Find("INFO", "Check change state Importing=>Imported ok=true dry_run=true").size(), 1u);

  // Deleting is reached from Deleted only by force.
  BucketLinkState deleted(BucketLinkState::kDeleted);
  EXPECT_TRUE(deleted.ChangeTo(BucketLinkState::kDeleting, false, true));
  EXPECT_EQ(static_cast<uint8_t>(deleted), BucketLinkState::kDeleting);
  EXPECT_STREQ(deleted.ToStr(), "Deleting");
}

}  // namespace
