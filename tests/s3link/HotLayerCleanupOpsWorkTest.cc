// The hot-layer cleanup request: which rules are stored and how, which are
// refused (asking nothing), and the trigger with and without rules.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "s3link/HotLayerCleanupOpsWork.h"
#include "s3link/LinkWorkCluster.h"

namespace {

using linktest::Link;
using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkOp;

// `count` entries "00:00,01:00,...", wrapping at 24 hours.
std::string CleanupEntries(int count) {
  // Entries stay distinct up to 48: the second pass over the hours uses minute 30 instead of 00.
  // For count 25 the last index is 24, so hour is 0 and the entry is "00:30", which makes the list
  // too long without a repeated or malformed time.
  std::string timer;
  for (int i = 0; i < count; ++i) {
    if (i) timer += ',';
    const int hour = i % 24;
    timer += (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + (i < 24 ? "00" : "30");
  }
  return timer;
}

// Each test gets a fresh fixture, so stored rules, recorded calls and request counts don't carry
// over between tests.
class HotLayerCleanupOpsWorkTest : public testing::Test {
 protected:
  // Link 1 starts without a rule and link 2 with a complete one, so the trigger test can reach
  // both outcomes without storing rules first.
  HotLayerCleanupOpsWorkTest() {
    BucketLink ruled = Link(2);
    ruled.cold_time = 60;
    ruled.cleanup_timer = "01:00";
    c_.table().Seed({Link(1), ruled});
  }

  // Runs one request to its end and returns the result by value, since the response is local. Op 0
  // stores rules and op 1 triggers a cleanup.
  PaskAgent::ResMes Ops(int32_t op, uint32_t id, uint64_t cold, const std::string& timer) {
    PaskAgent::HotLayerCleanupOpsRequest request;
    // The cast from a plain integer lets a test send a value outside the known operations, such as
    // 7.
    request.set_cleanup_op(static_cast<PaskAgent::HotLayerCleanupOpsRequest::HotLayerCleanupOp>(op));
    request.set_link_id(id);
    request.set_cold_time(cold);
    request.set_cleanup_timer(timer);
    PaskAgent::HotLayerCleanupOpsResponse response;
    SynchronizedCounter counter;
    s3link::HotLayerCleanupOpsWork work(&response, &counter, c_.env, request);
    LinkWorkCluster::Run(work, counter);
    return response.result();
  }

  LinkWorkCluster c_;
};

TEST_F(HotLayerCleanupOpsWorkTest, RulesStoredSorted) {
  struct Case {
    uint64_t cold;
    std::string timer;
    std::string stored;
  };
  // All rows update link 1 in turn, so each must overwrite what the previous one left. Sorting
  // drops the empty entry in "08:00,,07:30", while the single entry "08:00," keeps its comma.
  // 31536000 and 24 entries are the largest accepted values, and the last row clears the rule with
  // zero and empty text.
  const std::vector<Case> cases = {
      {31536000, "01:00", "01:00"},
      {60, "23:59", "23:59"},
      {60, "08:00,,07:30", "07:30,08:00"},
      {60, "08:00,", "08:00,"},
      {60, "12:00,00:05,09:15", "00:05,09:15,12:00"},
      {60, CleanupEntries(24), CleanupEntries(24)},
      {60, ",", ""},
      {0, "", ""},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Ops(0, 1, c.cold, c.timer);
    EXPECT_EQ(result.error_code(), 0u) << c.timer;
    EXPECT_EQ(result.result(), "Updated hot layer rules.");
    BucketLink held = *c_.table().Link(1);
    EXPECT_EQ(held.cleanup_timer, c.stored) << c.timer;
    EXPECT_EQ(held.cold_time, static_cast<int64_t>(c.cold));
  }
}

TEST_F(HotLayerCleanupOpsWorkTest, RefusedRulesAskNothing) {
  const std::string entry_error = "Failed to update cleanup rules, timer configuration error.";
  struct Case {
    uint32_t id;
    uint64_t cold;
    std::string timer;
    std::string text;
  };
  // Each row breaks one rule, so the expected text identifies the check that refused it. 31536001
  // is one past the cold time limit, and the 25 entries are all well formed, leaving only their
  // number to refuse.
  const std::vector<Case> cases = {
      {0, 60, "01:00", "Failed to update cleanup rules, id must be specified"},
      {1, 31536001, "01:00", "Failed to update cleanup rules, cold time must be 0 to 31536000"},
      {1, 60, "24:00", entry_error},
      {1, 60, "7:30", entry_error},
      {1, 60, "07:60", entry_error},
      {1, 60, "07:3a", entry_error},
      {1, 60, "07:30:00", entry_error},
      {1, 60, "01:00,x", entry_error},
      {1, 60, CleanupEntries(25), "Failed to update cleanup rules, timer must be [0, 24]."},
      {1, 0, "01:00", "Both coldtime and timer are needed."},
      {1, 60, "", "Both coldtime and timer are needed."},
      {1, 0, ",", "Both coldtime and timer are needed."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Ops(0, c.id, c.cold, c.timer);
    EXPECT_EQ(result.error_code(), 20u) << c.timer;
    EXPECT_EQ(result.result(), c.text) << c.timer;
  }
  EXPECT_EQ(Ops(7, 1, 0, "").result(), "Failed to operate hot layer cleanup for unknown op");
  EXPECT_EQ(Ops(1, 0, 0, "").result(), "Failed to trigger cleanup, id must be specified");
  // This has to precede the unknown id below, which passes the request checks and does reach the
  // master.
  EXPECT_EQ(c_.LinkRequests(), 0u);
  // The master answers an unknown id with ENOENT: the listing fails.
  PaskAgent::ResMes unknown = Ops(0, 9, 60, "01:00");
  EXPECT_EQ(unknown.error_code(), 8u);
  EXPECT_EQ(unknown.result(), "Failed to list bucketlinks before update cleanup rules");
}

TEST_F(HotLayerCleanupOpsWorkTest, TriggerNeedsARule) {
  struct Case {
    uint32_t id;
    uint32_t code;
    std::string text;
  };
  // The trigger rows send no cold time or timer, so the outcome depends on what the table holds
  // for the link.
  const Case cases[] = {
      {1, 20, "Failed to cleanup link, link=1 cleanup rule is not set"},
      {9, 8, "Failed to list bucketlinks for cleanup"},
      {2, 0, "Trigger hot layer cleanup successfully."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Ops(1, c.id, 0, "");
    EXPECT_EQ(result.error_code(), c.code) << c.id;
    EXPECT_EQ(result.result(), c.text);
  }
  std::vector<sim::SimLinkCall> calls = c_.table().Calls();
  // One call after three triggers shows that links 1 and 9 were refused before any clean was sent.
  // The assert also stops the test before calls[0] is read from an empty list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op.op, BucketLinkOp::kCleanLink);
  EXPECT_EQ(calls[0].link.link_id, 2u);

  // Scripted only after the loop, because the same trigger on link 2 has to succeed there first.
  // The rule is still set, so the failure now comes from the clean call itself.
  c_.table().ScriptLinkOp({BucketLinkOp::kCleanLink, 0}, 2);
  PaskAgent::ResMes failed = Ops(1, 2, 0, "");
  EXPECT_EQ(failed.error_code(), 8u);
  EXPECT_EQ(failed.result(), "Failed to trigger cleanup.");
}

}  // namespace
