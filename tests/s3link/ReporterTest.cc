// The progress reporter and the state checker of a link job, against the
// stand-in's link table, with an interval of one second.
#include "s3link/Reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "ImportCluster.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "s3link/StateResyncer.h"

namespace {

using importtest::ImportCluster;
using s3link::BucketLinkOp;

constexpr int kReporterBusyErrno = 16;
constexpr int kReporterIoErrno = 5;
constexpr int kReporterNoEntryErrno = 2;
constexpr int kReporterInvalidErrno = 22;
const BucketLinkOp kReporterProgressOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kImportProgress};
const BucketLinkOp kReporterListOp{BucketLinkOp::kListLinks, 0};

// Waits up to 15 s for `done`; true when it came.
bool WaitForReporterTest(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kReporterProgressOp, 1);
  reporter.Start();
  reporter.Finish();
  reporter.Join();
  auto sent = Sent(kReporterProgressOp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->link.import_progress_2, 42u);
  EXPECT_TRUE(cluster_.ops->KeepRunning());
}

TEST_F(ReporterTest, AnInUseAnswerStopsTheJobAndTheReporter) {
  cluster_.ns.state.links().ScriptLinkOp(kReporterProgressOp, kReporterBusyErrno);
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kReporterProgressOp, 1);
  reporter.Start();
  EXPECT_TRUE(WaitForReporterTest([&] { return !cluster_.ops->KeepRunning(); }));
  // It ends by itself, without the finish flag.
  EXPECT_TRUE(reporter.TimedJoin(15000));
  EXPECT_EQ(Sent(kReporterProgressOp).size(), 1u);
}

TEST_F(ReporterTest, TerminateEndsTheReporterWithoutAReport) {
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kReporterProgressOp, 1);
  reporter.Start();
  reporter.TerminateSelf();
  EXPECT_TRUE(reporter.TimedJoin(15000));
  EXPECT_TRUE(Sent(kReporterProgressOp).empty());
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
      {"answered DontExist", false, s3link::BucketLinkState::kExporting, kReporterNoEntryErrno},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ops->Reset();
    cluster_.ns.state.links().script().Clear();
    if (c.answer) cluster_.ns.state.links().ScriptLinkOp(kReporterListOp, *c.answer);
    s3link::BucketLink held = link_;
    held.state = c.state;
    cluster_.ns.state.links().Seed(c.remove ? std::vector<s3link::BucketLink>{} : std::vector{held});
    s3link::StateResyncer checker(cluster_.ops.get(), &link_, 1);
    checker.Start();
    EXPECT_TRUE(WaitForReporterTest([&] { return !cluster_.ops->KeepRunning(); }));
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
      {"failing listing", kReporterIoErrno},
      {"refused listing", kReporterInvalidErrno},
      {"link held", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ns.cluster.ClearRecords();
    if (c.failure) cluster_.ns.state.links().ScriptLinkOp(kReporterListOp, *c.failure);
    s3link::StateResyncer checker(cluster_.ops.get(), &link_, 1);
    checker.Start();
    EXPECT_TRUE(WaitForReporterTest([&] { return Sent(kReporterListOp).size() >= 2; }));
    checker.Finish();
    EXPECT_TRUE(checker.TimedJoin(15000));
    EXPECT_TRUE(cluster_.ops->KeepRunning());
    cluster_.ns.state.links().script().Clear();
  }
}

// The job's end does not wait out the interval: an hour-long one here, so a
// finish that only took effect at the next wake-up could not end in time.
TEST_F(ReporterTest, FinishWakesBothThreadsWithinTheirInterval) {
  constexpr int kReporterHour = 3600;
  s3link::Reporter reporter(cluster_.ops.get(), &link_, kReporterProgressOp, kReporterHour);
  s3link::StateResyncer checker(cluster_.ops.get(), &link_, kReporterHour);
  reporter.Start();
  checker.Start();
  link_.import_progress_3 = 7;
  reporter.Finish();
  checker.Finish();
  EXPECT_TRUE(reporter.TimedJoin(15000));
  EXPECT_TRUE(checker.TimedJoin(15000));
  // The reporter still sends its one last report, the checker no listing.
  auto sent = Sent(kReporterProgressOp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->link.import_progress_3, 7u);
  EXPECT_TRUE(Sent(kReporterListOp).empty());
  EXPECT_TRUE(cluster_.ops->KeepRunning());
}

}  // namespace
