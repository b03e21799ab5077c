// Which object keys an import may turn into files, the filter time a
// finished import leaves for the next one, and how a listing page is
// retried (against a scripted store, with the recording clock).
#include "s3link/ImportListing.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ImportCluster.h"
#include "common/threading/ManyWriteManyReadQueue.h"
#include "net/sock/SocketTestSupport.h"
#include "s3/S3IO.h"
#include "s3link/ImportObjectsLister.h"

namespace {

using importtest::ImportCluster;
using s3link::importing::IsImportableKey;
using s3link::importing::kListRetries;
using s3link::importing::ListPage;
using s3link::importing::NextImportFilterTime;
using s3link::importing::PageOutcome;
using tiering::Status;

// A store whose listings follow a script: each call takes the next step, a
// failure code or a page; past the script every listing is refused. A
// failed call leaves a wrong marker behind, as a client may, so that a
// retry that does not start again from the page's own marker shows.
class ListingScriptIO : public tiering::S3IO {
 public:
  struct Step {
    uint8_t code = Status::kOk;
    std::vector<std::string> keys;
    bool truncated = false;
  };
  explicit ListingScriptIO(std::vector<Step> steps) : steps_(std::move(steps)) {}

  Status ListObjects(tiering::ListObjectsContext& ctx) override {
    std::lock_guard lock(mutex_);
    markers_.push_back(ctx.marker);
    const size_t at = markers_.size() - 1;
    if (at >= steps_.size()) return Status::kRefused;
    const Step& step = steps_[at];
    if (step.code != Status::kOk) {
      ctx.marker = "left-by-a-failed-call";
      return step.code;
    }
    ctx.objects.clear();
    for (const std::string& key : step.keys) {
      tiering::ObjectMeta object;
      object.key = key;
      object.size = 1;
      object.last_modified = 1000;
      ctx.objects.push_back(object);
    }
    ctx.truncated = step.truncated;
    ctx.marker = step.keys.empty() ? ctx.marker : step.keys.back();
    return Status::kOk;
  }
  // The marker each listing call started from.
  std::vector<std::string> Markers() {
    std::lock_guard lock(mutex_);
    return markers_;
  }

  Status GetObject(tiering::Context&) override { return Status::kRefused; }
  Status HeadObject(tiering::Context&, bool) override { return Status::kRefused; }
  Status PutObject(tiering::Context&) override { return Status::kRefused; }
  Status DelObject(tiering::Context&) override { return Status::kRefused; }
  std::string CreateMultipartUploadID(const S3BucketCfg&, const std::string&, const std::string&) override {
    return "";
  }
  Status CompleteMultipartUpload(const S3BucketCfg&, const std::string&, const std::string&,
                                 std::vector<tiering::JointPutCompletedPart>&, std::string&, std::string) override {
    return Status::kRefused;
  }
  Status PutJointObject(tiering::JointPutContext&) override { return Status::kRefused; }
  tiering::TestBucketResult TestBucket(const S3BucketCfg&, bool) override { return {}; }
  Status AbortMultipartUpload(const std::string&, const std::string&) override { return Status::kRefused; }

 private:
  const std::vector<Step> steps_;
  std::mutex mutex_;
  std::vector<std::string> markers_;
};

// `count` failures of `code`, then (when `then_page`) one page.
std::vector<ListingScriptIO::Step> ListingFailures(int count, uint8_t code, bool then_page) {
  std::vector<ListingScriptIO::Step> steps(static_cast<size_t>(count), ListingScriptIO::Step{code, {}, false});
  if (then_page) steps.push_back({Status::kOk, {"k/1"}, false});
  return steps;
}

TEST(ImportListingTest, OnlyKeysThatStayBelowTheRootAreImportable) {
  const std::string longest(255, 'n');
  struct Case {
    std::string key;
    bool importable;
  };
  const Case cases[] = {
      {"a", true},
      {"a/b/c.txt", true},
      {"..a/b..", true},
      {longest, true},
      {"a/" + longest, true},
      {"", false},
      {"a/", false},
      {"/a", false},
      {"a//b", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/./b", false},
      {".", false},
      {"..", false},
      {longest + "n", false},
      {"a/" + longest + "n/b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsImportableKey(c.key), c.importable) << "key=" << c.key;
  }
}

TEST(ImportListingTest, TheFilterTimeStepsBackByTheJobAndAMinute) {
  struct Case {
    uint64_t filter_time;
    uint32_t elapsed_ms;
    uint64_t next;
  };
  const Case cases[] = {
      {30000, 50000, 0},
      {110000, 50000, 0},
      {110001, 50000, 1},
      {1700000000000, 2000, 1699999938000},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextImportFilterTime(c.filter_time, c.elapsed_ms), c.next) << c.filter_time << " " << c.elapsed_ms;
  }
}

TEST(ImportListingTest, APageIsRetriedTwentyTimesASecondApartFromItsOwnMarker) {
  struct Case {
    const char* what;
    std::vector<ListingScriptIO::Step> steps;
    // The pause after which the job is told to stop; 0: never.
    size_t stop_at_pause;
    PageOutcome outcome;
    size_t calls;
  };
  // A time-out counts as a failure to communicate, as a transient error does.
  std::vector<ListingScriptIO::Step> mixed = ListingFailures(kListRetries, Status::kTransient, true);
  mixed[3].code = Status::kTimedOut;
  const Case cases[] = {
      {"listed at the last retry", mixed, 0, PageOutcome::kListed, kListRetries + 1},
      {"gave up after the last retry", ListingFailures(kListRetries + 1, Status::kTransient, true), 0,
       PageOutcome::kGaveUp, kListRetries + 1},
      {"refused: not retried", ListingFailures(1, Status::kRefused, true), 0, PageOutcome::kFailed, 1},
      {"store failure: not retried", ListingFailures(1, Status::kStoreFailure, true), 0, PageOutcome::kFailed, 1},
      {"stopped while retrying", ListingFailures(kListRetries + 1, Status::kTransient, true), 3,
       PageOutcome::kStopped, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportCluster cluster;
    cluster.Apply(cluster.Link());
    ListingScriptIO io(c.steps);
    if (c.stop_at_pause != 0) {
      cluster.ns.clock.on_pause = [&cluster, &c] {
        if (cluster.ns.clock.Pauses().size() >= c.stop_at_pause) cluster.ops->SetStopRunning();
      };
    }
    tiering::ListObjectsContext ctx;
    ctx.marker = "page-start";
    ctx.batch = s3link::importing::kListBatch;
    Status status;
    EXPECT_EQ(ListPage(*cluster.ops, io, ctx, "list", status), c.outcome);
    const std::vector<std::string> markers = io.Markers();
    ASSERT_EQ(markers.size(), c.calls);
    for (const std::string& marker : markers) EXPECT_EQ(marker, "page-start");
    // One pause of a second between two calls, none after the last.
    const std::vector<int> pauses = cluster.ns.clock.Pauses();
    EXPECT_EQ(pauses, std::vector<int>(c.outcome == PageOutcome::kStopped ? c.stop_at_pause : c.calls - 1, 1));
    if (c.outcome == PageOutcome::kListed) {
      EXPECT_TRUE(status.ok());
      ASSERT_EQ(ctx.objects.size(), 1u);
      EXPECT_EQ(ctx.marker, "k/1");
    }
  }
}

TEST(ImportListingTest, AListerThatGivesUpSetsTheImportErrorAndKeepsWhatItQueued) {
  ImportCluster cluster;
  s3link::BucketLink link = cluster.Link();
  link.import_filter_time = 0;
  cluster.Apply(link);
  // A first page of two objects, then a second page that never answers.
  std::vector<ListingScriptIO::Step> steps = {{Status::kOk, {"p/a", "p/b"}, true}};
  for (int i = 0; i <= kListRetries; ++i) steps.push_back({Status::kTransient, {}, false});
  auto io = std::make_shared<ListingScriptIO>(steps);
  ManyWriteManyReadQueue<tiering::ObjectMeta> objects(10);
  socktest::LogCapture log;
  {
    s3link::importing::ObjectsLister lister(cluster.ops.get(), io, &link, &objects);
    lister.Start();
    lister.Join();
  }
  // Ending as Imported would pass the unlisted rest off as done.
  EXPECT_EQ(link.import_err, LormErr_RpcSendFailed);
  EXPECT_EQ(link.history.total, 2u);
  // The filter time moves only when the listing ran to its last page.
  EXPECT_EQ(link.import_filter_time, 0u);
  std::vector<std::string> markers = io->Markers();
  ASSERT_EQ(markers.size(), static_cast<size_t>(kListRetries) + 2);
  EXPECT_EQ(markers[0], "");
  for (size_t i = 1; i < markers.size(); ++i) EXPECT_EQ(markers[i], "p/b");
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    std::vector<tiering::ObjectMeta> got = objects.Fetch(1, nullptr);
    if (got.empty()) break;
    keys.push_back(got.front().key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"p/a", "p/b"}));
  EXPECT_NE(log.Log().find("Stop retry to list objects"), std::string::npos);
}

}  // namespace
