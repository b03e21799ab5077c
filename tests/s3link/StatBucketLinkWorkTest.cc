// The stat and history works: the refusals before the link is asked for,
// the answers from the link as the master holds it, and the history with
// the link's own run put first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "s3link/LinkWorkCluster.h"
#include "s3link/ShowBucketLinkHistoryWork.h"
#include "s3link/StatBucketLinkWork.h"

namespace {

using linktest::Link;
using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkState;
using s3link::LinkHistory;

// Derives the counts from total so that they can be told apart: 30 gives 30 meta successes and 29
// data successes, beside one failure and two skipped. The total is unsigned, so 0 would wrap in
// the subtraction; callers pass at least 1.
LinkHistory LinkRun(uint8_t state, const std::string& end, uint64_t total) {
  LinkHistory run;
  run.state = state;
  run.start_time = "2026-01-01 00:00:00";
  run.end_time = end;
  run.total = total;
  run.meta_success = total;
  run.data_success = total - 1;
  run.data_failed = 1;
  run.skipped = 2;
  run.working_agent = 9;
  return run;
}

class StatBucketLinkWorkTest : public testing::Test {
 protected:
  PaskAgent::StatBucketLinkResponse Stat(uint32_t id) {
    PaskAgent::StatBucketLinkResponse response;
    SynchronizedCounter counter;
    s3link::StatBucketLinkWork work(&response, &counter, c_.env, id);
    LinkWorkCluster::Run(work, counter);
    return response;
  }
  // The type stays a plain int32_t so that values outside the enum, such as 2 and -1, can be
  // passed too.
  PaskAgent::ShowBucketLinkHistoryResponse History(uint32_t id, int32_t type) {
    PaskAgent::ShowBucketLinkHistoryResponse response;
    SynchronizedCounter counter;
    s3link::ShowBucketLinkHistoryWork work(&response, &counter, c_.env, id, type);
    LinkWorkCluster::Run(work, counter);
    return response;
  }

  LinkWorkCluster c_;
};

TEST_F(StatBucketLinkWorkTest, StatAnswersTheLinkAndItsRun) {
  BucketLink exporting = Link(3, BucketLinkState::kExporting);
  exporting.history = LinkRun(BucketLinkState::kExporting, "--", 40);
  // This 70 differs from the run's total of 40, so an import_total of 40 in the answer shows that
  // it was not taken from here.
  exporting.import_progress_1 = 70;
  exporting.import_progress_2 = 6;
  exporting.import_progress_3 = 5;
  exporting.export_progress_1 = 40;
  exporting.export_progress_2 = 11;
  c_.table().Seed({exporting, Link(4, BucketLinkState::kDeleted), Link(5, 4)});
  PaskAgent::StatBucketLinkResponse r = Stat(3);
  EXPECT_EQ(r.result().error_code(), 0u);
  EXPECT_EQ(r.result().result(), "Stat bucket link successfully");
  EXPECT_EQ(r.link_id(), 3u);
  EXPECT_EQ(r.state(), "Exporting");
  EXPECT_EQ(r.import_bucket_id(), 103u);
  EXPECT_EQ(r.export_bucket_id(), 203u);
  // Both totals are the run's; the finished counts are each kind's own.
  EXPECT_EQ(r.import_progress().import_total(), 40u);
  EXPECT_EQ(r.import_progress().meta_finished(), 6u);
  EXPECT_EQ(r.import_progress().data_finished(), 5u);
  EXPECT_EQ(r.export_progress().export_total(), 40u);
  EXPECT_EQ(r.export_progress().export_finished(), 11u);
  EXPECT_EQ(Stat(5).state(), "Imported");

  struct Case {
    uint32_t id;
    uint32_t code;
    std::string text;
    size_t asked;
  };
  // Id 0 is refused with code 20 before any request. A deleted link such as 4 is answered just
  // like an unknown one such as 9, with code 8, and both take one request because it needs the
  // master's answer to tell.
  const Case cases[] = {
      {0, 20, "Failed to stat bucket link, link id must be specified", 0},
      {4, 8, "Failed to stat bucket link", 1},
      {9, 8, "Failed to stat bucket link", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    c_.ns.cluster.ClearRecords();
    PaskAgent::StatBucketLinkResponse refused = Stat(k.id);
    EXPECT_EQ(refused.result().error_code(), k.code);
    EXPECT_EQ(refused.result().result(), k.text);
    // A refusal fills in the result alone; state and progress stay unset.
    EXPECT_EQ(refused.state(), "");
    EXPECT_FALSE(refused.has_import_progress());
    EXPECT_EQ(c_.LinkRequests(), k.asked);
    // A refused request asks the master nothing, not even for the S3 setup.
    if (k.asked == 0) {
      EXPECT_EQ(c_.AnyRequests(), 0u);
    }
  }
  // Without a master the frame answers before the id is looked at.
  c_.ns.masters.master = nullptr;
  // Id 0 would give code 20 if it were checked first, so code 1 shows the order. The page listing
  // does it the other way round and checks its arguments before the master.
  PaskAgent::StatBucketLinkResponse lost = Stat(0);
  EXPECT_EQ(lost.result().error_code(), 1u);
  EXPECT_EQ(lost.result().result(), "Failed to stat bucket link");
}

TEST_F(StatBucketLinkWorkTest, HistoryPutsTheLinksOwnRunFirst) {
  BucketLink importing = Link(1, BucketLinkState::kImporting);
  importing.history = LinkRun(BucketLinkState::kImporting, "--", 30);
  BucketLink exported = Link(2, BucketLinkState::kExported);
  exported.history = LinkRun(BucketLinkState::kExported, "2026-01-02 00:00:00", 8);
  BucketLink fresh = Link(3);
  // The stored rows carry the link id, a flag that is true for imports, and the run. The current
  // run of a link is not among them; the work takes it from the link itself.
  c_.table().Seed({importing, exported, fresh},
                  {{1, true, LinkRun(4, "2026-01-01 01:00:00", 10)},
                   {1, true, LinkRun(BucketLinkState::kImportFailed, "2026-01-01 02:00:00", 20)},
                   {1, false, LinkRun(BucketLinkState::kExported, "2026-01-01 03:00:00", 5)},
                   {2, true, LinkRun(BucketLinkState::kImported, "2026-01-01 04:00:00", 3)}});
  const int kImport = PaskAgent::ShowBucketLinkHistoryRequest::IMPORT;
  const int kExport = PaskAgent::ShowBucketLinkHistoryRequest::EXPORT;

  PaskAgent::ShowBucketLinkHistoryResponse running = History(1, kImport);
  EXPECT_EQ(running.result().error_code(), 0u);
  EXPECT_EQ(running.result().result(), "Show bucket link history successfully.");
  EXPECT_EQ(running.export_history_info_size(), 0);
  // These are the link's own run and its two stored import rows; its export row and the row of
  // link 2 are left out.
  ASSERT_EQ(running.import_history_info_size(), 3);
  const PaskAgent::ImportHistoryInfo& now = running.import_history_info(0);
  // The id is the position in the answer counted from 1, not the link id: the own run is 1, and
  // the stored runs follow as 2 and 3 in their stored order.
  EXPECT_EQ(now.id(), 1u);
  EXPECT_EQ(now.state(), "Importing");
  EXPECT_EQ(now.end_time(), "--");
  EXPECT_EQ(now.total(), 30u);
  EXPECT_EQ(now.meta_success(), 30u);
  EXPECT_EQ(now.data_success(), 29u);
  EXPECT_EQ(now.data_failed(), 1u);
  EXPECT_EQ(now.skip(), 2u);
  EXPECT_EQ(now.work_agent(), 9u);
  EXPECT_EQ(running.import_history_info(1).id(), 2u);
  EXPECT_EQ(running.import_history_info(1).state(), "Imported") << "stored state 4";
  EXPECT_EQ(running.import_history_info(2).id(), 3u);
  EXPECT_EQ(running.import_history_info(2).state(), "ImportFailed");

  // Export history of a link whose own run was an import: the master's only.
  PaskAgent::ShowBucketLinkHistoryResponse other_kind = History(1, kExport);
  // The own run of link 1 is an import, so it is left out here and the numbering starts with the
  // stored export row.
  ASSERT_EQ(other_kind.export_history_info_size(), 1);
  const PaskAgent::ExportHistoryInfo& past = other_kind.export_history_info(0);
  EXPECT_EQ(past.id(), 1u);
  EXPECT_EQ(past.state(), "Exported");
  EXPECT_EQ(past.total(), 5u);
  // Success is the data count, 5 - 1 = 4, not the meta count, which is 5.
  EXPECT_EQ(past.success(), 4u);
  EXPECT_EQ(past.failed(), 1u);
  EXPECT_EQ(past.work_agent(), 9u);

  // A finished run is still put first when it is of the kind asked for; the end time shows that
  // this entry is link 2's own run.
  PaskAgent::ShowBucketLinkHistoryResponse finished = History(2, kExport);
  ASSERT_EQ(finished.export_history_info_size(), 1);
  EXPECT_EQ(finished.export_history_info(0).end_time(), "2026-01-02 00:00:00");

  // Link 3 has no run of its own and no stored rows, so the answer is a success with an empty
  // list, without a blank entry in front.
  PaskAgent::ShowBucketLinkHistoryResponse none = History(3, kImport);
  EXPECT_EQ(none.result().result(), "Show bucket link history successfully.");
  EXPECT_EQ(none.import_history_info_size(), 0);
}

TEST_F(StatBucketLinkWorkTest, HistoryRefusals) {
  c_.table().Seed({Link(1, BucketLinkState::kImported)});
  struct Case {
    uint32_t id;
    int32_t type;
    uint32_t code;
    std::string text;
    size_t asked;
  };
  // Types 2 and -1 are refused before any request, although link 1 exists. Id 9 comes with a
  // usable type, so it gets as far as the master, and its text names the error.
  const Case cases[] = {
      {1, 2, 20, "Failed to show bucket link history", 0},
      {1, -1, 20, "Failed to show bucket link history", 0},
      {9, 0, 8, "Failed to show bucket link history, err=DontExist", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    c_.ns.cluster.ClearRecords();
    PaskAgent::ShowBucketLinkHistoryResponse r = History(k.id, k.type);
    EXPECT_EQ(r.result().error_code(), k.code);
    EXPECT_EQ(r.result().result(), k.text);
    EXPECT_EQ(r.import_history_info_size() + r.export_history_info_size(), 0);
    EXPECT_EQ(c_.LinkRequests(), k.asked);
    if (k.asked == 0) {
      EXPECT_EQ(c_.AnyRequests(), 0u);
    }
  }
  c_.ns.masters.master = nullptr;
  EXPECT_EQ(History(1, 0).result().result(), "Failed to show bucket link history");
}

}  // namespace
