// S3 event notifications followed into the links' files in process:
// moto_server holds the bucket, the stand-in plays the management and
// metadata servers, and HttpConnWork with the agent's own
// S3HttpWorkProcessor decides each request's answer. The link loop is a
// fake that holds the links and collects the counts.
#include "s3link/receiver/S3HttpWorkProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "S3EventFakes.h"
#include "cluster-sim/SimFault.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/sock/SocketTestSupport.h"
#include "s3/client/S3Client.h"
#include "s3link/ImportCluster.h"
#include "s3link/receiver/HttpConnWork.h"
#include "support/MotoServer.h"

namespace {

using importtest::ImportCluster;
using s3eventtest::FakeLinkLoop;
using s3link::BucketLink;
using s3link::BucketLinkState;

// The server type that Link() gives its subscriptions. Body() writes events with the source
// "ceph:s3", so a link must carry this value for those events to reach it.
constexpr uint8_t kSubCeph = 3;

class S3HttpWorkProcessorTest : public testing::Test {
 protected:
  // The buckets live as long as the suite's one moto_server, so objects put by one test are still
  // there in the next. Tests that share a bucket, as two do with sub-links, have to use keys that
  // don't collide.
  static constexpr const char* kBuckets[] = {"sub-put", "sub-links", "sub-del", "sub-quota", "sub-etag", "sub-test"};

  static void SetUpTestSuite() {
    moto_ = std::make_unique<MotoServer>(std::vector<std::string>(std::begin(kBuckets), std::end(kBuckets)));
  }
  static void TearDownTestSuite() { moto_.reset(); }
  // A fatal failure in SetUp skips the test body, so no test runs against a server that failed to
  // start.
  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  // The cluster over bucket `name` with the link roots /l1, /l2 and /l3.
  void Use(const std::string& name, uint64_t project_id = 0) {
    cluster_ = std::make_unique<ImportCluster>(std::vector<uint16_t>{1, 2, 3}, 5 * importtest::kMiB, project_id);
    // ImportCluster brings /l1 itself. These two roots are added to the description before the
    // Apply() below, and back() is the entry Dir() has just appended, so each root carries the
    // project the quota test relies on.
    for (const char* root : {"/l2", "/l3"}) {
      cluster_->ns.Dir(root, 1);
      cluster_->ns.desc.entries.back().project_id = project_id;
    }
    // Put(), Remove(), Body() and Direct() depend on what Use() sets or on the server, so a test
    // calls Use() before it touches the bucket or posts an event.
    bucket_ = name;
    (void)cluster_->Bucket(moto_->Endpoint(), name, moto_->AccessKey(), moto_->SecretKey());
    cluster_->Apply(Link(1, ""));
    // From here on raw pointers are chained: env_ points to works_, and works_ points into
    // cluster_. None of them may be replaced alone.
    works_.emplace(cluster_->ns.Env());
    works_->s3_pool = &cluster_->pool;
    works_->local_node = &cluster_->local;
    // Project 0 is never over its quota, even while over_inode_quota has its resting value 0. The
    // value is read at each call, so a test can switch the quota between two events: with project
    // 5, setting 5 refuses and setting 0 admits.
    works_->inode_quota = [this](uint64_t id) { return id != 0 && id == cluster_->over_inode_quota.load(); };
    env_ = std::make_shared<S3EventEnv>(S3EventEnv{
        .works = &*works_,
        .s3_store = [this] { return &cluster_->s3_store; },
        // No download of the S3 settings: the store holds what the test put in.
        .sync_s3_info = [] { return false; },
        .loop = [this] { return loop_; },
        .api_serving = [] { return true; }});
  }

  // Link `id` (root /l<id>) subscribed to the bucket's Ceph events.
  static BucketLink Link(uint32_t id, const std::string& prefix, uint8_t state = BucketLinkState::kNew) {
    BucketLink link = s3eventtest::FakeSubscribedLink(id, prefix, kSubCeph);
    link.state = state;
    link.import_cfg.bucket_id = importtest::kBucketId;
    link.import_cfg.load_type = 1;
    return link;
  }
  void Links(const std::vector<BucketLink>& links) {
    for (const BucketLink& link : links) loop_->links[link.link_id] = link;
  }

  // A client that goes straight to moto_server, past the code under test. Changing the bucket
  // through it raises no event, which lets a test make the bucket and the notification disagree.
  aws::S3Client Direct() const {
    aws::ClientConfiguration config;
    config.scheme = aws::Scheme::kHttp;
    config.endpoint_override = moto_->Endpoint();
    config.request_timeout_ms = 60000;
    return aws::S3Client({moto_->AccessKey(), moto_->SecretKey(), ""}, config, aws::PayloadSigning::kNever, false);
  }
  // A failed ASSERT returns from this helper only; the test that called it goes on, with the
  // failure recorded.
  void Put(const std::string& key, const std::string& data) const {
    aws::PutObjectRequest put{bucket_, key, aws::RequestBody::FromString(data)};
    ASSERT_TRUE(Direct().PutObject(put).IsSuccess()) << key;
  }
  void Remove(const std::string& key) const {
    ASSERT_TRUE(Direct().DeleteObject(aws::DeleteObjectRequest{bucket_, key}).IsSuccess()) << key;
  }

  // The key is pasted in without JSON escaping, so it must hold no quotes or backslashes. The size
  // is 1 whatever the object holds, so a correct size on a stub can't have come from the event.
  std::string Body(const std::string& name, const std::string& key) const {
    return R"({"Records":[{"eventSource":"ceph:s3","eventName":")" + name + R"(","s3":{"bucket":{"name":")" +
           bucket_ + R"("},"object":{"key":")" + key + R"(","size":1}}}]})";
  }
  // Runs the whole decision in the calling thread, without a socket. Each call builds a new work
  // and a new processor, so whatever one event leaves for the next lives in the cluster, the
  // bucket or loop_.
  http_conn::HTTP_CODE Post(const std::string& body) {
    HttpRequest request;
    request.body = body;
    request.content_length = static_cast<int>(body.size());
    HttpConnWork work(std::move(request), std::make_shared<S3HttpWorkProcessor>(*env_), env_);
    return work.Decide();
  }
  // Takes the full path with the link's root, such as /l1/a/x, whereas the tests hand
  // cluster_->Stub() the bare key.
  bool Has(const std::string& path) { return cluster_->ns.names.Entry(path).has_value(); }
  // The same message type carries other link operations too, such as the listing, so the requests
  // are filtered by operation. The pointers returned lead into requests_ and are good only until
  // the next call replaces it.
  std::vector<const s3link::BucketLinkOpMsg*> Confirmations() {
    requests_ = cluster_->Requests(s3link::BucketLinkOpMsg::kType);
    std::vector<const s3link::BucketLinkOpMsg*> out;
    for (const auto& req : requests_) {
      const auto* msg = req->As<s3link::BucketLinkOpMsg>();
      if (msg && msg->op.op == s3link::BucketLinkOp::kSubscribeLink) out.push_back(msg);
    }
    return out;
  }

  static std::unique_ptr<MotoServer> moto_;
  // Members are destroyed in reverse order, so the cluster declared here outlives works_ and env_,
  // which point into it.
  std::unique_ptr<ImportCluster> cluster_;
  std::string bucket_;
  // Set with the cluster.
  std::optional<WorkEnv> works_;
  std::shared_ptr<S3EventEnv> env_;
  std::shared_ptr<FakeLinkLoop> loop_ = std::make_shared<FakeLinkLoop>();
  std::vector<sim::SimRequestPtr> requests_;
};

std::unique_ptr<MotoServer> S3HttpWorkProcessorTest::moto_;

TEST_F(S3HttpWorkProcessorTest, APutMakesTheStubWithTheBucketsFigures) {
  Use("sub-put");
  Links({Link(1, "d/")});
  Put("d/e/obj", "twelve bytes");
  socktest::LogCapture log;
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "d/e/obj")), http_conn::EVENTS_PROCESSED);
  std::optional<EntryInfo> stub = cluster_->Stub("d/e/obj");
  ASSERT_TRUE(stub);
  // "twelve bytes" is 12 bytes long while the event said 1: the size was taken from the bucket.
  EXPECT_NE(log.Log().find("Success to create file file_name=d/e/obj file_size=12 etag="), std::string::npos)
      << log.Log();
  EXPECT_NE(log.Log().find("linkid=1"), std::string::npos);
  ASSERT_EQ(loop_->updates.size(), 1u);
  EXPECT_EQ(loop_->updates[0].second.put_count, 1u);
  // The same event again finds the file: done, not counted, untouched.
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "d/e/obj")), http_conn::EVENTS_PROCESSED);
  // An unchanged entry id shows that the file was kept and not removed and made anew.
  EXPECT_EQ(cluster_->Stub("d/e/obj")->entry_id, stub->entry_id);
  ASSERT_EQ(loop_->updates.size(), 2u);
  EXPECT_EQ(loop_->updates[1].second.put_count, 0u);
  // An object gone before the check: nothing made, counted all the same.
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "d/never")), http_conn::EVENTS_PROCESSED);
  EXPECT_FALSE(cluster_->Stub("d/never"));
  EXPECT_EQ(loop_->updates[2].second.put_count, 1u);
}

TEST_F(S3HttpWorkProcessorTest, EventsReachTheLinksTheyMatch) {
  Use("sub-links");
  Put("a/x", "x");
  // The object really exists, so its absence can't explain why no file appears for it below.
  Put("a/../../etc", "x");
  BucketLink other_type = Link(4, "");
  other_type.subscribe_cfg.server_type = 6;
  BucketLink other_bucket = Link(5, "");
  other_bucket.import_cfg.bucket_id = 999;
  // Each link left out fails one condition: 3 by its prefix, 4 by server type 6 instead of 3, 5 by
  // its bucket id, 6 by being deleted. Link 2 shows that an exported link with an empty prefix
  // still takes events.
  Links({Link(1, "a/"), Link(2, "", BucketLinkState::kExported), Link(3, "b/"), other_type, other_bucket,
         Link(6, "", BucketLinkState::kDeleting)});
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "a/x")), http_conn::EVENTS_PROCESSED);
  EXPECT_TRUE(Has("/l1/a/x"));
  EXPECT_TRUE(Has("/l2/a/x"));
  EXPECT_FALSE(Has("/l3/a/x"));
  // Only the two matching links report.
  ASSERT_EQ(loop_->updates.size(), 2u);
  EXPECT_EQ(loop_->updates[0].first, 1u);
  EXPECT_EQ(loop_->updates[1].first, 2u);
  // A key that would climb out of the root is refused, not created: before
  // any link is looked at, so none reports.
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "a/../../etc")), http_conn::EVENTS_PROCESSED);
  // Below /l1 the key a/../../etc would resolve to /etc: the first ".." undoes a, the second
  // leaves the root.
  EXPECT_FALSE(Has("/etc"));
  EXPECT_FALSE(Has("/l1/etc"));
  EXPECT_EQ(loop_->updates.size(), 2u);
}

TEST_F(S3HttpWorkProcessorTest, WithoutALoopMapTheLinksComeFromTheServer) {
  Use("sub-links");
  Put("k", "x");
  // Links() isn't called here, so loop_ holds no links and the only source is the server's own
  // description, which takes effect with ns.Apply().
  cluster_->ns.desc.links = {Link(1, "")};
  cluster_->ns.Apply();
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "k")), http_conn::EVENTS_PROCESSED);
  EXPECT_TRUE(Has("/l1/k"));
  // The listing fails: 429.
  cluster_->ns.cluster.SetFault(s3link::BucketLinkOpMsg::kType, sim::SimFault::Close());
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "k")), http_conn::TRY_AGAIN);
}

TEST_F(S3HttpWorkProcessorTest, DeletesFollowTheBucketNotTheNotification) {
  Use("sub-del");
  Links({Link(1, "")});
  Put("keep", "k");
  Put("drop", "d");
  ASSERT_EQ(Post(Body("ObjectCreated:Put", "keep")), http_conn::EVENTS_PROCESSED);
  ASSERT_EQ(Post(Body("ObjectCreated:Put", "drop")), http_conn::EVENTS_PROCESSED);
  ASSERT_TRUE(Has("/l1/keep") && Has("/l1/drop"));
  // Drops the reports of the two creations, so that the indexes below count deletions alone.
  loop_->updates.clear();
  Remove("drop");
  // The object is still in the bucket, so the notification is answered as processed but the file
  // stays and the count is 0.
  EXPECT_EQ(Post(Body("ObjectRemoved:Delete", "keep")), http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(Post(Body("ObjectRemoved:Delete", "drop")), http_conn::EVENTS_PROCESSED);
  EXPECT_TRUE(Has("/l1/keep"));
  EXPECT_FALSE(Has("/l1/drop"));
  ASSERT_EQ(loop_->updates.size(), 2u);
  EXPECT_EQ(loop_->updates[0].second.delete_count, 0u);
  EXPECT_EQ(loop_->updates[1].second.delete_count, 1u);
  // Gone already, and a directory: done, nothing counted.
  EXPECT_EQ(Post(Body("ObjectRemoved:Delete", "drop")), http_conn::EVENTS_PROCESSED);
  EXPECT_EQ(loop_->updates[2].second.delete_count, 0u);
}

TEST_F(S3HttpWorkProcessorTest, AProjectOverItsInodeQuotaAnswers500) {
  // The project id has to be given here, as the quota check sees the id of the link's directories
  // and ignores 0.
  Use("sub-quota", 5);
  Links({Link(1, "")});
  Put("q", "q");
  cluster_->over_inode_quota = 5;
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "q")), http_conn::INTERNAL_ERROR);
  EXPECT_FALSE(Has("/l1/q"));
  cluster_->over_inode_quota = 0;
  // The same event sent again succeeds once the quota allows it, so the refusal left nothing
  // behind that blocks a redelivery.
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "q")), http_conn::EVENTS_PROCESSED);
  EXPECT_TRUE(Has("/l1/q"));
}

TEST_F(S3HttpWorkProcessorTest, AnExistingFileOfAnS3BoundLinkGetsItsEtagRefreshed) {
  Use("sub-etag");
  BucketLink link = Link(1, "");
  link.subject_to_s3 = true;
  Links({link});
  Put("f", "first");
  ASSERT_EQ(Post(Body("ObjectCreated:Put", "f")), http_conn::EVENTS_PROCESSED);
  // The first event created the file, which needs no refresh; only the second one, finding the
  // file there, sends the message.
  EXPECT_TRUE(cluster_->ns.cluster.Requests(RefreshEtagMsg::kType).empty());
  Put("f", "second version");
  EXPECT_EQ(Post(Body("ObjectCreated:Put", "f")), http_conn::EVENTS_PROCESSED);
  std::optional<EntryInfo> stub = cluster_->Stub("f");
  ASSERT_TRUE(stub);
  std::optional<sim::SimEntrySets> sets = cluster_->ns.state.links().EntrySets(stub->entry_id);
  ASSERT_TRUE(sets && sets->etag);
  EXPECT_FALSE(sets->etag->etag.empty());
  EXPECT_EQ(sets->etag->full_path, "/l1/f");
}

TEST_F(S3HttpWorkProcessorTest, TheTestObjectConfirmsTheSubscription) {
  Use("sub-test");
  // Neither the object nor a link is set up: the name at the end of the key is enough to trigger
  // the confirmation.
  const std::string body = Body("ObjectCreated:Put", "x/LORM_TEST_SUBSCRIBE");
  EXPECT_EQ(Post(body), http_conn::EVENTS_PROCESSED);
  std::vector<const s3link::BucketLinkOpMsg*> sent = Confirmations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->op.sub_op, 0);
  // The event names a bucket and an object but no link, so the id stays 0 and the confirmation is
  // identified by confirm_bucket and confirm_object.
  EXPECT_EQ(sent[0]->link.link_id, 0u);
  EXPECT_EQ(sent[0]->link.subscribe_cfg.subscribe_state, s3link::SubscribeConfig::kSubscribed);
  EXPECT_EQ(sent[0]->link.subscribe_cfg.server_type, kSubCeph);
  EXPECT_EQ(sent[0]->link.subscribe_cfg.confirm_bucket, "sub-test");
  EXPECT_EQ(sent[0]->link.subscribe_cfg.confirm_object, "x/LORM_TEST_SUBSCRIBE");
  // No file is made for the test object.
  EXPECT_FALSE(Has("/l1/x/LORM_TEST_SUBSCRIBE"));
  // The management server cannot be reached: 429.
  cluster_->ns.cluster.SetFault(s3link::BucketLinkOpMsg::kType, sim::SimFault::Close());
  EXPECT_EQ(Post(body), http_conn::TRY_AGAIN);
}

}  // namespace
