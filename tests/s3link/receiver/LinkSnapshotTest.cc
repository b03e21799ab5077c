// The match index of a link snapshot as the agent's event processing uses
// it (S3HttpWorkProcessor::SelectLinks): it may leave out only links that
// MatchLink refuses, keeps the rest in id order, and leaves the bucket
// lookups, downloads and their log lines as MatchLink alone had them.
#include "s3link/LinkSnapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "S3EventFakes.h"
#include "net/sock/SocketTestSupport.h"
#include "s3/S3Store.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"

namespace {

using s3link::BucketLink;
using s3link::BucketLinkState;
using s3link::LinkSnapshot;
using s3link::S3ServerType;

constexpr uint8_t kSnapCeph = static_cast<uint8_t>(S3ServerType::kCeph);
constexpr uint8_t kSnapXsky = static_cast<uint8_t>(S3ServerType::kXsky);

BucketLink SnapLink(uint32_t id, uint8_t type, uint32_t bucket_id, const std::string& prefix,
                    uint8_t state = BucketLinkState::kImported) {
  BucketLink link = s3eventtest::FakeSubscribedLink(id, prefix, type);
  link.state = state;
  link.import_cfg.bucket_id = bucket_id;
  return link;
}

s3_event_info SnapEvent(S3ServerType type, const std::string& bucket, const std::string& key) {
  s3_event_info event;
  event.server_type = type;
  event.event_kind = s3link::kS3EventCreated;
  event.bucket = bucket;
  event.key = key;
  return event;
}

class LinkSnapshotTest : public testing::Test {
 protected:
  void Bucket(uint32_t id, const std::string& name) {
    S3BucketCfg cfg;
    cfg.bucket_id = id;
    cfg.bucket_name = name;
    ASSERT_TRUE(store_.AddS3BucketCfg(id, cfg));
  }
  std::shared_ptr<const LinkSnapshot> Snapshot(const std::vector<BucketLink>& links) {
    s3link::LinkMap map;
    for (const BucketLink& link : links) map[link.link_id] = link;
    return std::make_shared<const LinkSnapshot>(std::move(map));
  }
  static std::vector<uint32_t> Ids(const std::vector<const LinkSnapshot::Entry*>& entries) {
    std::vector<uint32_t> ids;
    for (const LinkSnapshot::Entry* entry : entries) ids.push_back(entry->first);
    return ids;
  }
  // The links HttpConnWork would process for `event`: those selected that
  // MatchLink then accepts, in the order met.
  static std::vector<uint32_t> Matched(S3HttpWorkProcessor& processor, const s3_event_info& event,
                                       const std::vector<const LinkSnapshot::Entry*>& selected) {
    std::vector<uint32_t> ids;
    for (const LinkSnapshot::Entry* entry : selected) {
      S3BucketCfg cfg;
      if (processor.MatchLink(event, entry->second, cfg)) ids.push_back(entry->first);
    }
    return ids;
  }

  S3Store store_;
  S3EventEnv env_ =
      s3eventtest::OfflineEventEnv(&s3eventtest::OfflineWorks(), [this] { return &store_; }, [] { return true; });
};

TEST_F(LinkSnapshotTest, SelectedLinksAreAllThatMatchInIdOrder) {
  Bucket(1, "alpha");
  Bucket(2, "beta");
  Bucket(3, "alpha");
  const std::shared_ptr<const LinkSnapshot> snapshot = Snapshot({
      SnapLink(1, kSnapCeph, 1, "a/"),
      SnapLink(2, kSnapCeph, 3, ""),
      SnapLink(3, kSnapXsky, 1, ""),
      SnapLink(4, kSnapCeph, 2, ""),
      SnapLink(5, kSnapCeph, 1, "", BucketLinkState::kDeleting),
      SnapLink(6, kSnapCeph, 1, "b/"),
      SnapLink(7, kSnapCeph, 1, "a/"),
      SnapLink(8, kSnapCeph, 3, "a/x"),
      SnapLink(9, kSnapCeph, 1, "", BucketLinkState::kInvalid),
      SnapLink(10, kSnapCeph, 3, "a/"),
  });
  ASSERT_EQ(Ids(snapshot->not_ready()), (std::vector<uint32_t>{5, 9}));
  struct Case {
    s3_event_info event;
    std::vector<uint32_t> selected;
    std::vector<uint32_t> matched;
  };
  const Case cases[] = {
      // Two buckets of one name, their groups interleaved by id.
      {SnapEvent(S3ServerType::kCeph, "alpha", "a/x1"), {1, 2, 5, 7, 8, 9, 10}, {1, 2, 7, 8, 10}},
      {SnapEvent(S3ServerType::kCeph, "alpha", "b/"), {2, 5, 6, 9}, {2, 6}},
      {SnapEvent(S3ServerType::kCeph, "beta", "a/x"), {4, 5, 9}, {4}},
      {SnapEvent(S3ServerType::kXsky, "alpha", "q"), {3, 5, 9}, {3}},
      {SnapEvent(S3ServerType::kCeph, "gamma", "a/x"), {5, 9}, {}},
      {SnapEvent(S3ServerType::kAliOss, "alpha", "a/x"), {5, 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.bucket + " " + c.event.key + " type " + std::to_string(static_cast<int>(c.event.server_type)));
    // A processor per request, as the receiver makes them.
    S3HttpWorkProcessor processor(env_);
    std::vector<const LinkSnapshot::Entry*> selected;
    processor.SelectLinks(c.event, *snapshot, selected);
    EXPECT_EQ(Ids(selected), c.selected);
    EXPECT_EQ(Matched(processor, c.event, selected), c.matched);
    // Nothing left out that MatchLink would have taken.
    std::vector<uint32_t> all_matched;
    for (const auto& [id, link] : snapshot->links()) {
      S3BucketCfg cfg;
      if (processor.MatchLink(c.event, link, cfg)) all_matched.push_back(id);
    }
    EXPECT_EQ(all_matched, c.matched);
  }
}

TEST_F(LinkSnapshotTest, ABucketOnlyADownloadNamesIsJudgedAfterTheDownload) {
  // Link 1's bucket is unknown: its lookup downloads the S3 settings, which
  // give bucket 2 its present name. Link 2 must be judged by that name,
  // not by the stale one held before the download.
  Bucket(2, "stale");
  int downloads = 0;
  env_.sync_s3_info = [this, &downloads] {
    ++downloads;
    S3BucketCfg renamed;
    renamed.bucket_id = 2;
    renamed.bucket_name = "alpha";
    return store_.AddS3BucketCfg(2, renamed);
  };
  const std::shared_ptr<const LinkSnapshot> snapshot =
      Snapshot({SnapLink(1, kSnapCeph, 9, ""), SnapLink(2, kSnapCeph, 2, ""), SnapLink(3, kSnapCeph, 2, "z/")});
  socktest::LogCapture log;
  S3HttpWorkProcessor processor(env_);
  const s3_event_info event = SnapEvent(S3ServerType::kCeph, "alpha", "k");
  std::vector<const LinkSnapshot::Entry*> selected;
  processor.SelectLinks(event, *snapshot, selected);
  EXPECT_EQ(Matched(processor, event, selected), (std::vector<uint32_t>{2}));
  EXPECT_EQ(downloads, 1);
  // The next event of the request knows both buckets: bucket 9's links are
  // left out, and nothing is downloaded or looked up again.
  processor.SelectLinks(event, *snapshot, selected);
  EXPECT_EQ(Ids(selected), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Matched(processor, event, selected), (std::vector<uint32_t>{2}));
  EXPECT_EQ(downloads, 1);
  // The lines of MatchLink's own lookup, once each, and none of the
  // index's: the store notes a missing bucket before and after the
  // download.
  const std::string text = log.Log();
  auto count = [&text](const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Absent bucket cfg for id=9"), 2u) << text;
  EXPECT_EQ(count("not find bucketid=9 cfg"), 1u) << text;
  EXPECT_EQ(count("Absent bucket cfg for id=2"), 0u) << text;
}

}  // namespace
