// The progress reporter and the state checker of a link job, against the
// stand-in's link table, with an interval of one second.
#include "s3link/Reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ImportCluster.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "s3link/StateResyncer.h"
#include "support/WaitUntil.h"

namespace reporter_test {
namespace {

using importtest::ImportCluster;
using s3link::BucketLinkOp;

constexpr int kBusyErrno = 16;
constexpr int kIoErrno = 5;
constexpr int kNoEntryErrno = 2;
constexpr int kInvalidErrno = 22;
const BucketLinkOp kProgressOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kImportProgress};
const BucketLinkOp kListOp{BucketLinkOp::kListLinks, 0};

// The bound of every wait on the job's threads, which report once a second.
constexpr std::chrono::milliseconds kWaitLimit(15000);

class ReporterTest : public testing::Test {
 protected:
  void SetUp() override {
    link_ = cluster_.Link();
    cluster_.Apply(link_);
  }
  // The link requests of one operation the stand-in received.
  std::vector<const s3link::BucketLinkOpMsg*> Sent(BucketLinkOp op) {
    requests_ = cluster_.Requests(s3link::BucketLinkOpMsg::kType);
    std::vector<const s3link::BucketLinkOpMsg*> out;
    for (const auto& req : requests_) {
      const auto* msg = req->As<s3link::BucketLinkOpMsg>();
      if (msg && msg->op.Code() == op.Code()) out.push_back(msg);
    }
    return out;
  }

  ImportCluster cluster_;
  s3link::BucketLink link_;
  std::vector<sim::SimRequestPtr> requests_;
};

TEST_F(ReporterTest, FinishSendsOneLastReportWithTheCurrentCounts) {
  link_.import_progress_2 = 42;
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kProgressOp, 1);
  reporter.Start();
  reporter.Finish();
  reporter.Join();
  auto sent = Sent(kProgressOp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->link.import_progress_2, 42u);
  EXPECT_TRUE(cluster_.ops->KeepRunning());
}

TEST_F(ReporterTest, AnInUseAnswerStopsTheJobAndTheReporter) {
  cluster_.ns.state.links().ScriptLinkOp(kProgressOp, kBusyErrno);
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kProgressOp, 1);
  reporter.Start();
  EXPECT_TRUE(WaitUntil([&] { return !cluster_.ops->KeepRunning(); }, kWaitLimit));
  // It ends by itself, without the finish flag.
  EXPECT_TRUE(reporter.TimedJoin(15000));
  EXPECT_EQ(Sent(kProgressOp).size(), 1u);
}

TEST_F(ReporterTest, TerminateEndsTheReporterWithoutAReport) {
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kProgressOp, 1);
  reporter.Start();
  reporter.TerminateSelf();
  EXPECT_TRUE(reporter.TimedJoin(15000));
  EXPECT_TRUE(Sent(kProgressOp).empty());
}

// A link the master no longer knows stops the job whether the master says
// so with an answer that lacks the link or with DontExist: a job that went
// on would fill, upload from and purge a directory no link covers any more.
TEST_F(ReporterTest, AGoneOrDeletingLinkStopsTheJobWhileTheCheckerGoesOn) {
  struct Case {
    const char* what;
    bool remove;
    uint8_t state;
    // The answer to the listing, when scripted: an errno (0: success
    // without links).
    std::optional<int32_t> answer;
  };
  const Case cases[] = {
      {"removed", true, 0, std::nullopt},
      {"deleting", false, s3link::BucketLinkState::kDeleting, std::nullopt},
      {"deleted", false, s3link::BucketLinkState::kDeleted, std::nullopt},
      {"answered without the link", false, s3link::BucketLinkState::kExporting, 0},
      {"answered DontExist", false, s3link::BucketLinkState::kExporting, kNoEntryErrno},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ops->Reset();
    cluster_.ns.state.links().script().Clear();
    if (c.answer) cluster_.ns.state.links().ScriptLinkOp(kListOp, *c.answer);
    s3link::BucketLink held = link_;
    held.state = c.state;
    cluster_.ns.state.links().Seed(c.remove ? std::vector<s3link::BucketLink>{} : std::vector{held});
    s3link::StateResyncer checker(cluster_.ops.get(), &link_, 1);
    checker.Start();
    EXPECT_TRUE(WaitUntil([&] { return !cluster_.ops->KeepRunning(); }, kWaitLimit));
    EXPECT_FALSE(checker.TimedJoin(0));
    checker.Finish();
    EXPECT_TRUE(checker.TimedJoin(15000));
  }
}

TEST_F(ReporterTest, AFailedOrPlainListingLeavesTheJobRunning) {
  struct Case {
    const char* what;
    std::optional<int32_t> failure;
  };
  const Case cases[] = {
      {"failing listing", kIoErrno},
      {"refused listing", kInvalidErrno},
      {"link held", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ns.cluster.ClearRecords();
    if (c.failure) cluster_.ns.state.links().ScriptLinkOp(kListOp, *c.failure);
    s3link::StateResyncer checker(cluster_.ops.get(), &link_, 1);
    checker.Start();
    EXPECT_TRUE(WaitUntil([&] { return Sent(kListOp).size() >= 2; }, kWaitLimit));
    checker.Finish();
    EXPECT_TRUE(checker.TimedJoin(15000));
    EXPECT_TRUE(cluster_.ops->KeepRunning());
    cluster_.ns.state.links().script().Clear();
  }
}

// The job's end does not wait out the interval: an hour-long one here, so a
// finish that only took effect at the next wake-up could not end in time.
TEST_F(ReporterTest, FinishWakesBothThreadsWithinTheirInterval) {
  constexpr int kHour = 3600;
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kProgressOp, kHour);
  s3link::StateResyncer checker(cluster_.ops.get(), &link_, kHour);
  reporter.Start();
  checker.Start();
  link_.import_progress_3 = 7;
  reporter.Finish();
  checker.Finish();
  EXPECT_TRUE(reporter.TimedJoin(15000));
  EXPECT_TRUE(checker.TimedJoin(15000));
  // The reporter still sends its one last report, the checker no listing.
  auto sent = Sent(kProgressOp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->link.import_progress_3, 7u);
  EXPECT_TRUE(Sent(kListOp).empty());
  EXPECT_TRUE(cluster_.ops->KeepRunning());
}

}  // namespace
}  // namespace reporter_test
