// The Bucket service against the stand-in master and a local S3 store
// (moto_server, signatures checked): buckets tested, added, updated, listed
// and deleted; the field checks that refuse a request before any exchange;
// the answers of the master that fail a request; and the two listings that
// end CANCELLED when the master cannot be asked.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/SettingsCluster.h"
#include "cluster-sim/SimTieringTable.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "proto/bucket.pb.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/bucket/AddOrTestBucketWork.h"
#include "support/LogLineFunction.h"
#include "support/MotoServer.h"

namespace bucket_service_test {
namespace {

using settingstest::FixedMasters;
using settingstest::RefusingPort;

const char kAddOrTest[] = "PaskAgent.Bucket/AddOrTestBucket";
const char kDelete[] = "PaskAgent.Bucket/DeleteBucket";
const char kUpdate[] = "PaskAgent.Bucket/UpdateBucket";
const char kList[] = "PaskAgent.Bucket/ListBuckets";
const char kStates[] = "PaskAgent.Bucket/ListBucketState";
// The store is started with this bucket, and both the requests and the seeded records name it, so
// they must agree for a bucket test to succeed.
const char kBucket[] = "lorm-bkt";

// Add, test, update and delete answers hold only their ResMes, as field 1.
PaskAgent::ResMes ResultOf(const ApiReply& reply) {
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  return reply.As<PaskAgent::AddOrTestBucketResponse>().result();
}

class BucketServiceTest : public testing::Test {
 protected:
  // One store process serves all the tests of the suite, while the server, the cluster and the
  // bucket table are made anew for each test.
  static void SetUpTestSuite() { moto_ = std::make_unique<MotoServer>(std::vector<std::string>{kBucket}); }
  static void TearDownTestSuite() { moto_.reset(); }

  // Connects the parts before any call is made: the table answers the bucket messages that reach
  // the cluster, the master node points at the port the cluster listens on, and the API's works
  // get the masters and the S3 pool to use. The works hold plain pointers to members of this
  // fixture.
  BucketServiceTest() {
    table_.Install(cluster_, nullptr);
    masters_.master = synctest::MgrNode(node_env_, cluster_.Listen(sim::SimRole::kMgr));
    api_.works.masters = &masters_;
    api_.works.s3_pool = &pool_;
  }
  // The cluster must stop here, before the members go. They are destroyed in reverse order of
  // declaration, so the table installed in the cluster would otherwise disappear while the cluster
  // still runs.
  ~BucketServiceTest() override { cluster_.Stop(); }

  // A fatal failure in SetUp keeps the test body from running, so a store that did not start is
  // reported once with its own error.
  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  // An add or test request for the store's bucket over HTTP, path style.
  std::string Request(int op, const std::string& host, const std::string& secret, bool without_test = false,
                      const std::string& extra = "") {
    // Op 0 adds and 1 only tests. The extra text is pasted inside bucket_config after the last
    // field, so it must begin with a comma, as in ",\"link_num\":5".
    return "{\"op\":" + std::to_string(op) + ",\"add_without_test\":" + (without_test ? "true" : "false") +
           ",\"bucket_config\":{\"host_name\":\"" + host + "\",\"bucket_name\":\"" + kBucket +
           "\",\"protocol\":\"HTTP\",\"uri_style\":\"PATH\",\"access_key\":\"" + moto_->AccessKey() +
           "\",\"secret_access_key\":\"" + secret + "\",\"lib_type\":\"AWS\",\"token\":\"\"" + extra + "}}";
  }
  std::string Good(int op) { return Request(op, moto_->Endpoint(), moto_->SecretKey()); }

  // A record the stand-in holds for the store's bucket.
  S3BucketCfg Held(uint32_t id, const std::string& host) const {
    // Counts and token keep their defaults, so a test that needs them sets them on the returned
    // copy. Version 4 is distinct from the 0 that a new bucket is sent with, which shows whether
    // an update kept the held value.
    S3BucketCfg cfg;
    cfg.bucket_id = id;
    cfg.host = host;
    cfg.bucket_name = kBucket;
    cfg.protocol = S3BucketCfg::kHttp;
    cfg.uri = S3BucketCfg::kPathStyle;
    cfg.access = moto_->AccessKey();
    cfg.secret = moto_->SecretKey();
    cfg.type = static_cast<uint8_t>(S3LibraryType::kAws);
    cfg.ver = 4;
    return cfg;
  }

  // The ops of the bucket requests the stand-in received, in order.
  std::vector<uint32_t> Ops() const {
    // The op numbers used in the tables of expected ops are 0 for add, 1 for delete, 2 for update
    // and 3 for list.
    std::vector<uint32_t> ops;
    for (const auto& req : cluster_.Requests(S3BucketInfoMsg::kType)) ops.push_back(req->As<S3BucketInfoMsg>()->op);
    return ops;
  }

  // Each call takes a new refusing port and keeps it until the fixture ends. The master is
  // replaced, so a test that needs the working one afterwards must have saved it first.
  void MakeMasterUnreachable() {
    refusing_.push_back(std::make_unique<RefusingPort>());
    masters_.master = synctest::MgrNode(node_env_, refusing_.back()->port());
  }

  static std::unique_ptr<MotoServer> moto_;
  ApiTestServer api_;
  LoopbackNodeEnv node_env_;
  sim::ClusterSim cluster_;
  sim::SimTieringTable table_;
  FixedMasters masters_;
  AwsS3ClientPool pool_{AwsS3ClientPool::Settings{}};
  RefusingPort dead_endpoint_;
  std::vector<std::unique_ptr<RefusingPort>> refusing_;
};

// A static member that is not inline needs this one definition outside the class.
std::unique_ptr<MotoServer> BucketServiceTest::moto_;

// Goes from requests that only test a bucket to adds, and the master must see nothing until the
// first real add. The ids 1 and 2 and the count of two messages depend on that order.
TEST_F(BucketServiceTest, TestAndAddAgainstTheStore) {
  PaskAgent::ResMes tested = ResultOf(api_.Call(kAddOrTest, Good(1)));
  EXPECT_EQ(tested.error_code(), 0u);
  EXPECT_EQ(tested.result(), "Test bucket successfully.");

  // The store checks signatures, so a wrong secret makes the test fail although the endpoint and
  // the bucket exist.
  PaskAgent::ResMes wrong = ResultOf(api_.Call(kAddOrTest, Request(1, moto_->Endpoint(), "not-the-secret")));
  EXPECT_EQ(wrong.error_code(), 20u);
  EXPECT_EQ(wrong.result(), std::string("Failed to test bucket, bucket name=") + kBucket);
  // Every endpoint must answer an add's test.
  const std::string two = moto_->Endpoint() + ",127.0.0.1:" + std::to_string(dead_endpoint_.port());
  // The first endpoint of the list works and the second refuses connections, and the add fails as
  // a whole. An update is less strict, as its own test shows.
  PaskAgent::ResMes half = ResultOf(api_.Call(kAddOrTest, Request(0, two, moto_->SecretKey())));
  EXPECT_EQ(half.error_code(), 20u);
  EXPECT_EQ(half.result(), std::string("Failed to test bucket, bucket name=") + kBucket);
  // Skipping the test sends no S3 request: the dead endpoint would fail it.
  const std::string dead = "127.0.0.1:" + std::to_string(dead_endpoint_.port());
  PaskAgent::ResMes skipped = ResultOf(api_.Call(kAddOrTest, Request(1, dead, "x", true)));
  EXPECT_EQ(skipped.error_code(), 0u);
  EXPECT_EQ(skipped.result(), "Test bucket successfully.");
  EXPECT_TRUE(Ops().empty()) << "tests never reach the master";

  PaskAgent::ResMes added = ResultOf(api_.Call(kAddOrTest, Good(0)));
  EXPECT_EQ(added.error_code(), 0u);
  EXPECT_EQ(added.result(), "Add bucket successfully, bucket id=1");
  // The endpoint is dead and the secret wrong, yet the add succeeds because its test is skipped.
  // The link_num of 5 is there to show below that it is ignored.
  PaskAgent::ResMes unchecked = ResultOf(api_.Call(kAddOrTest, Request(0, dead, "x", true, ",\"link_num\":5")));
  EXPECT_EQ(unchecked.result(), "Add bucket successfully, bucket id=2");

  auto sent = cluster_.Requests(S3BucketInfoMsg::kType);
  // Must be fatal, since the lines below index both messages.
  ASSERT_EQ(sent.size(), 2u);
  const auto* msg = sent[0]->As<S3BucketInfoMsg>();
  EXPECT_EQ(msg->op, 0u);
  EXPECT_EQ(msg->compat_flags, NetMessage::kCompatFlagDefault);
  const S3BucketCfg& cfg = msg->cfg.Get();
  // Id and version go out as 0 for a new bucket; the id shown to the caller, 1 for this one, comes
  // from the master's answer.
  EXPECT_EQ(cfg.bucket_id, 0u);
  EXPECT_EQ(cfg.ver, 0u);
  EXPECT_EQ(cfg.uri, S3BucketCfg::kPathStyle);
  EXPECT_EQ(cfg.protocol, S3BucketCfg::kHttp);
  EXPECT_EQ(cfg.type, 2);
  EXPECT_EQ(cfg.secret, moto_->SecretKey()) << "the master gets the real key";
  EXPECT_FALSE(cfg.is_valid);
  EXPECT_EQ(sent[1]->As<S3BucketInfoMsg>()->cfg.Get().link_num, 0u) << "request counts are not read";
  EXPECT_EQ(table_.Buckets().size(), 2u);
  // No secret reaches the log.
  EXPECT_EQ(api_.Log().find(moto_->SecretKey()), std::string::npos);
}

// Each case must be refused with code 20 before anything is sent, so hosts such as "h" never need
// to exist.
TEST_F(BucketServiceTest, FieldChecksRefuseBeforeAnyExchange) {
  struct Case {
    std::string json;
    std::string result;
  };
  // The valid remainder of a configuration. Cases that append it have only one thing wrong, the op
  // or the host, so the expected text can come from nothing else.
  const std::string ok = R"("bucket_name":"b","protocol":"HTTP","uri_style":"PATH","lib_type":"AWS")";
  const Case cases[] = {
      {R"({"op":1})", "Host name must be specified."},
      {R"({"op":0,"bucket_config":{"bucket_name":"b"}})", "Host name must be specified."},
      {R"({"op":0,"bucket_config":{"host_name":"h"}})", "Bucket name must be specified."},
      {R"({"op":0,"bucket_config":{"host_name":"h","bucket_name":"b","protocol":7}})",
       "Failed to check bucket config for invalid protocol."},
      {R"({"op":0,"bucket_config":{"host_name":"h","bucket_name":"b","uri_style":2}})",
       "Failed to check bucket config for uri style."},
      {R"({"op":0,"bucket_config":{"host_name":"h","bucket_name":"b"}})",
       "Failed to check bucket config for invalid s3 type."},
      {R"({"op":1,"bucket_config":{"host_name":"h","bucket_name":"b","lib_type":"LIBS3"}})",
       "Failed to check bucket config for invalid s3 type."},
      {R"({"op":7,"bucket_config":{"host_name":"h",)" + ok + "}}", "Invalid operation type."},
      // Endpoints and names go into URLs.
      {R"({"op":0,"bucket_config":{"host_name":"h/x",)" + ok + "}}",
       "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":"h:80,http://g",)" + ok + "}}",
       "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":"h:99999",)" + ok + "}}",
       "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":"h:",)" + ok + "}}", "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":"[::1]",)" + ok + "}}",
       "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":"h?a=1",)" + ok + "}}",
       "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":",",)" + ok + "}}", "Failed to check bucket config for invalid host."},
      {R"({"op":0,"bucket_config":{"host_name":"h","bucket_name":"b/../c","protocol":"HTTP","lib_type":"AWS"}})",
       "Failed to check bucket config for invalid bucket name."},
      {R"({"op":0,"bucket_config":{"host_name":"h","bucket_name":"b?x","protocol":"HTTP","lib_type":"AWS"}})",
       "Failed to check bucket config for invalid bucket name."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes res = ResultOf(api_.Call(kAddOrTest, c.json));
    EXPECT_EQ(res.error_code(), 20u) << c.json;
    EXPECT_EQ(res.result(), c.result) << c.json;
  }
  // Neither a message was sent nor a record stored by any of the cases.
  EXPECT_TRUE(Ops().empty());
  EXPECT_TRUE(table_.Buckets().empty());
  // Only the op 1 case with LIBS3 carries the name "b" and fails in the test path, so this line
  // comes from that case.
  EXPECT_NE(api_.Log().find("Failed to check test bucket config, bucket name=b"), std::string::npos);
}

// Calls the two checks directly, without server or store, to cover more forms than the requests
// above.
TEST(BucketEndpointTest, HostListsAndNames) {
  struct Case {
    const char* host;
    bool ok;
  };
  // Ports run from 1 to 65535, and a bracketed IPv6 address must be followed by one. Empty entries
  // between commas are skipped, so ",h,,g," passes, but a list with no entry at all is refused.
  const Case hosts[] = {
      {"h", true},         {"s3.example.com:9000", true}, {"127.0.0.1:80,10.0.0.2", true}, {"[::1]:9000", true},
      {"[fe80::1]:1", true}, {",h,,g,", true},             {"h:0", false},                 {"h:65536", false},
      {"[::1]", false},    {"[]:80", false},              {"[::1]x:80", false},           {"h:8a", false},
      {"h x", false},      {":80", false},                {"h@g", false},                 {"", false},
  };
  for (const Case& c : hosts) EXPECT_EQ(AddOrTestBucketWork::IsHostList(c.host), c.ok) << c.host;
  EXPECT_TRUE(AddOrTestBucketWork::IsBucketName("my.bucket-1_x"));
  // The percent sign is refused along with the slash, because "%2F" in a URL stands for a slash.
  for (const char* bad : {"", "a b", "a/b", "a%2F", "a#"}) EXPECT_FALSE(AddOrTestBucketWork::IsBucketName(bad)) << bad;
}

// Covers the ways an add can fail after its field checks: no master, no connection, a refusal, and
// an answer that does not hold exactly one record. Only the failed connection has its own code, 3;
// the others give 1.
TEST_F(BucketServiceTest, AddFailuresAtTheMaster) {
  enum Fault { kNoMaster, kUnreachable, kRefused, kNoRecord, kTwoRecords };
  struct Case {
    Fault fault;
    uint32_t code;
    const char* result;
  };
  const Case cases[] = {
      {kNoMaster, 1, "Failed to reference master mgr."},
      {kUnreachable, 3, "Failed to connect to mgr master."},
      {kRefused, 1, "Failed to set bucket."},
      {kNoRecord, 1, "Failed to set bucket."},
      {kTwoRecords, 1, "Failed to set bucket."},
  };
  // Saved because the first two cases replace the master; each turn starts by putting the working
  // one back.
  const NodeRef master = masters_.master;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    masters_.master = master;
    table_.SetAddListing(c.fault == kNoRecord ? 0 : c.fault == kTwoRecords ? 2 : 1);
    // Only kRefused scripts a code, 7 for a single add. The other cases pass code 0 and count 0,
    // so their failures have to come from their own fault.
    table_.script().Set(S3BucketInfoMsg::kType, 0, c.fault == kRefused ? 7 : 0, c.fault == kRefused ? 1 : 0);
    if (c.fault == kNoMaster) masters_.master = nullptr;
    if (c.fault == kUnreachable) MakeMasterUnreachable();
    // The bucket test is skipped, so host "h" is never contacted and the result depends on the
    // master alone. The scripted 7 must come out as 1.
    PaskAgent::ResMes res = ResultOf(api_.Call(kAddOrTest, Request(0, "h", "s", true)));
    EXPECT_EQ(res.error_code(), c.code);
    EXPECT_EQ(res.result(), c.result);
  }
}

TEST_F(BucketServiceTest, Delete) {
  // Bucket 3 has two links and counts as in use, while bucket 1 is free to be deleted.
  S3BucketCfg used = Held(3, "h");
  used.link_num = 2;
  table_.Seed({Held(1, "h"), used}, {});
  struct Case {
    uint32_t id;
    uint32_t code;
    const char* result;
    std::vector<uint32_t> ops;
  };
  // The rows run in order on one table: the third deletes bucket 1, so the fourth no longer finds
  // it. A delete first lists (op 3) and then sends the delete (op 1). For a bucket in use it stops
  // after the listing, and for id 0 it sends nothing.
  const Case cases[] = {
      {0, 20, "Failed to delete bucket, bucket id must be specified", {}},
      {3, 20, "Failed to delete bucket, link_nums=2 tiering_nums=0", {3}},
      {1, 0, "Delete bucket config successfully", {3, 1}},
      // Not listed: the master decides, and its code is passed on.
      {1, 8, "Failed to delete bucket", {3, 1}},
  };
  for (const Case& c : cases) {
    // Forgets the messages of the previous case, so that Ops shows those of this one alone.
    cluster_.ClearRecords();
    PaskAgent::ResMes res = ResultOf(api_.Call(kDelete, "{\"bucket_id\":" + std::to_string(c.id) + "}"));
    EXPECT_EQ(res.error_code(), c.code) << c.result;
    EXPECT_EQ(res.result(), c.result);
    EXPECT_EQ(Ops(), c.ops) << c.result;
  }
  // The refused delete left bucket 3 in place, and only bucket 1 is gone.
  EXPECT_EQ(table_.Buckets().count(3), 1u);
  EXPECT_EQ(table_.Buckets().count(1), 0u);

  const NodeRef master = masters_.master;
  // A missing master and an unreachable one are told apart by the text of the answer, even for a
  // bucket that exists.
  masters_.master = nullptr;
  EXPECT_EQ(ResultOf(api_.Call(kDelete, R"({"bucket_id":3})")).result(), "Failed to reference master mgr");
  MakeMasterUnreachable();
  PaskAgent::ResMes unreachable = ResultOf(api_.Call(kDelete, R"({"bucket_id":3})"));
  EXPECT_EQ(unreachable.error_code(), 1u);
  EXPECT_EQ(unreachable.result(), "Failed to connect to mgr master");
  masters_.master = master;
}

TEST_F(BucketServiceTest, Update) {
  const std::string dead = "127.0.0.1:" + std::to_string(dead_endpoint_.port());
  // Bucket 2 lists a dead endpoint before the live one, so an update has to go on after the first
  // failure. Bucket 5 has only the dead one and can never pass its test.
  table_.Seed({Held(2, dead + "," + moto_->Endpoint()), Held(5, dead)}, {});
  struct Case {
    std::string json;
    uint32_t code;
    std::string result;
    std::vector<uint32_t> ops;
  };
  // An update lists the records (op 3), tests the bucket with the resulting keys, and only then
  // sends the change (op 2). An unknown id, a wrong secret or a dead endpoint therefore ends with
  // the listing alone. Id 0 is refused before any message.
  const Case cases[] = {
      {R"({"bucket_id":0})", 20, "Failed to update bucket, bucket id must be specified.", {}},
      {R"({"bucket_id":9})", 8, "Failed to update bucket, bucket id not exist.", {3}},
      // One endpoint of two answers: enough for an update.
      {R"({"bucket_id":2})", 0, "Update bucket config successfully.", {3, 2}},
      {R"({"bucket_id":2,"access_key":")" + moto_->AccessKey() + R"(","secret_access_key":"wrong"})", 1,
       "Test status, err=", {3}},
      {R"({"bucket_id":5})", 1, "Test status, err=", {3}},
  };
  for (const Case& c : cases) {
    cluster_.ClearRecords();
    PaskAgent::ResMes res = ResultOf(api_.Call(kUpdate, c.json));
    EXPECT_EQ(res.error_code(), c.code) << c.json;
    // Compares only the beginning, because the text of a failed bucket test goes on with details
    // of the S3 error; for the complete texts in the table this is a prefix check as well.
    EXPECT_EQ(res.result().substr(0, c.result.size()), c.result) << c.json << ": " << res.result();
    EXPECT_EQ(Ops(), c.ops) << c.json;
  }
  // Both keys empty: the held record went back unchanged.
  cluster_.ClearRecords();
  ASSERT_TRUE(api_.Call(kUpdate, R"({"bucket_id":2})").status.ok());
  auto sent = cluster_.Requests(S3BucketInfoMsg::kType);
  ASSERT_EQ(sent.size(), 2u);
  // The first message is the listing and the second the update. The whole record is compared, so
  // an update that lost or reset a field would fail here.
  EXPECT_TRUE(sent[1]->As<S3BucketInfoMsg>()->cfg.Get() == Held(2, dead + "," + moto_->Endpoint()));

  // The master's refusals of the update itself.
  table_.script().Set(S3BucketInfoMsg::kType, 2, 7, 1);
  // Code 7 on the update itself is passed on with a text of its own that names the bucket.
  PaskAgent::ResMes absent = ResultOf(api_.Call(kUpdate, R"({"bucket_id":2})"));
  EXPECT_EQ(absent.error_code(), 7u);
  EXPECT_EQ(absent.result(), "Bucket id do not exsit. bucket_id=2");
  // Code 35 is not passed on: the caller gets 1 and the general text. The script holds for one
  // answer, as the count of 1 says.
  table_.script().Set(S3BucketInfoMsg::kType, 2, 35, 1);
  PaskAgent::ResMes refused = ResultOf(api_.Call(kUpdate, R"({"bucket_id":2})"));
  EXPECT_EQ(refused.error_code(), 1u);
  EXPECT_EQ(refused.result(), "Failed to update bucket");
}

TEST_F(BucketServiceTest, UpdateStoresNewKeysAfterTheirTest) {
  // The held keys are not the store's, so a test made with them would fail. Success shows that the
  // keys of the request are used for the test.
  S3BucketCfg held = Held(2, moto_->Endpoint());
  held.access = "old-access";
  held.secret = "old-secret";
  held.link_num = 1;
  table_.Seed({held}, {});
  PaskAgent::ResMes res = ResultOf(api_.Call(kUpdate, R"({"bucket_id":2,"access_key":")" + moto_->AccessKey() +
                                                          R"(","secret_access_key":")" + moto_->SecretKey() + "\"}"));
  EXPECT_EQ(res.result(), "Update bucket config successfully.");
  S3BucketCfg stored = table_.Buckets().at(2);
  EXPECT_EQ(stored.access, moto_->AccessKey());
  EXPECT_EQ(stored.secret, moto_->SecretKey());
  // Version and link count come from the held record; only the keys are replaced by an update.
  EXPECT_EQ(stored.ver, 4u);
  EXPECT_EQ(stored.link_num, 1u);
}

TEST_F(BucketServiceTest, ListBuckets) {
  // An empty table is a success with no entries, not an error.
  ApiReply empty = api_.Call(kList, "{}");
  ASSERT_TRUE(empty.status.ok());
  EXPECT_EQ(empty.As<PaskAgent::ListBucketsResponse>().result().result(), "List bucket successfully.");
  EXPECT_EQ(empty.As<PaskAgent::ListBucketsResponse>().bucket_info_size(), 0);

  // Holds values with no direct counterpart in the answer: unset protocol and URI style, and a
  // library type of 7. They must be listed as HTTPS, PATH and LIBS3.
  S3BucketCfg unset = Held(4, "u");
  unset.protocol = unset.uri = S3BucketCfg::kUnset;
  unset.type = 7;
  unset.token = "the-token";
  unset.tiering_num = 3;
  S3BucketCfg virtual_host = Held(2, "v");
  virtual_host.uri = S3BucketCfg::kVirtualHost;
  table_.Seed({unset, virtual_host}, {});
  ApiReply reply = api_.Call(kList, "{}");
  ASSERT_TRUE(reply.status.ok());
  auto list = reply.As<PaskAgent::ListBucketsResponse>();
  EXPECT_EQ(list.result().error_code(), 0u);
  // Bucket 2 comes first although it was seeded last, so the entries follow the ids. The size
  // check is fatal because both entries are read by index.
  ASSERT_EQ(list.bucket_info_size(), 2);
  const auto& v = list.bucket_info(0);
  EXPECT_EQ(v.bucket_id(), 2u);
  EXPECT_EQ(v.bucket_config().uri_style(), PaskAgent::BucketConfig::VIRTUAL_HOST);
  EXPECT_EQ(v.bucket_config().protocol(), PaskAgent::BucketConfig::HTTP);
  EXPECT_EQ(v.bucket_config().lib_type(), PaskAgent::BucketConfig::AWS);
  const auto& u = list.bucket_info(1).bucket_config();
  EXPECT_EQ(u.protocol(), PaskAgent::BucketConfig::HTTPS);
  EXPECT_EQ(u.uri_style(), PaskAgent::BucketConfig::PATH);
  EXPECT_EQ(u.lib_type(), PaskAgent::BucketConfig::LIBS3);
  EXPECT_EQ(u.host_name(), "u");
  EXPECT_EQ(u.bucket_name(), kBucket);
  EXPECT_EQ(u.access_key(), moto_->AccessKey());
  // The secret is replaced by eight asterisks and the token by three, whatever its length:
  // "the-token" has nine characters. The access key is shown as it is.
  EXPECT_EQ(u.secret_access_key(), "********");
  EXPECT_EQ(u.token(), "***");
  EXPECT_EQ(u.tiering_num(), 3u);
  // Searches the raw answer, so a secret that slipped into any other field would be found too.
  EXPECT_EQ(reply.bytes.find(moto_->SecretKey()), std::string::npos);
  EXPECT_EQ(reply.bytes.find("the-token"), std::string::npos);
  auto sent = cluster_.Requests(S3BucketInfoMsg::kType);
  ASSERT_FALSE(sent.empty());
  // The listing asks with id 0, which names no single bucket.
  EXPECT_EQ(sent.back()->As<S3BucketInfoMsg>()->bucket_id, 0u);
}

TEST_F(BucketServiceTest, ListBucketState) {
  table_.SetDownEndpoints(7, {"10.0.0.9:80", "10.0.0.1:80"});
  table_.SetDownEndpoints(3, {"h"});
  struct Case {
    uint32_t id;
    std::vector<std::string> lines;
  };
  // Id 0 asks for all buckets, another id for that one alone. Bucket 5 has no endpoint down and
  // gives an empty list, which is still a success.
  const Case cases[] = {{0, {"3 h", "7 10.0.0.1:80", "7 10.0.0.9:80"}}, {7, {"7 10.0.0.1:80", "7 10.0.0.9:80"}}, {5, {}}};
  for (const Case& c : cases) {
    ApiReply reply = api_.Call(kStates, "{\"bucket_id\":" + std::to_string(c.id) + "}");
    ASSERT_TRUE(reply.status.ok());
    auto list = reply.As<PaskAgent::ListBucketStateResponse>();
    EXPECT_EQ(list.result().result(), "List bucket state successfully.");
    std::vector<std::string> lines;
    for (const auto& state : list.bucket_state())
      for (const auto& ip : state.down_node_ip()) lines.push_back(std::to_string(state.bucket_id()) + " " + ip);
    EXPECT_EQ(lines, c.lines) << c.id;
    // The id is sent on to the master as it came. The newest message is the one of this case, as
    // the records are not cleared between cases.
    EXPECT_EQ(cluster_.Requests(S3BucketInfoMsg::kType).back()->As<S3BucketInfoMsg>()->bucket_id, c.id);
  }
}

// A listing that cannot ask the master fails as a call, with the text in the gRPC status and no
// answer body. Add, update and delete report the same troubles in their result under status OK.
TEST_F(BucketServiceTest, FailedListingsEndCancelled) {
  struct Case {
    const char* method;
    bool unreachable;
    const char* text;
  };
  const Case cases[] = {
      {kList, false, "Failed to RequestBucket."},
      {kList, true, "Failed to RequestBucket."},
      {kStates, false, "Failed to RequestBucketState."},
      {kStates, true, "Failed to RequestBucketState."},
  };
  for (const Case& c : cases) {
    // Each case sets its own fault and none needs a working master, so nothing is restored between
    // them.
    if (c.unreachable) {
      MakeMasterUnreachable();
    } else {
      masters_.master = nullptr;
    }
    ApiReply reply = api_.Call(c.method, "{}");
    EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::CANCELLED) << c.method;
    EXPECT_EQ(reply.status.error_message(), c.text);
    EXPECT_TRUE(reply.bytes.empty());
  }
}

// Operators find a request's lines by the function they name: the request
// body's "Process", and each check's own.
TEST_F(BucketServiceTest, EachRequestsLinesNameTheirFunction) {
  const std::string ok = R"("bucket_name":"b","protocol":"HTTP","uri_style":"PATH","lib_type":"AWS")";
  struct Case {
    const char* method;
    std::string json;
    bool without_master;
    std::vector<std::pair<std::string, std::string>> lines;  // text, function
  };
  // Each row gives the lines one request must log and the function each line names. A failed check
  // can log twice, once in the check itself and once in its caller, as CheckAddBucketConfig and
  // TestBucket do for the missing bucket name.
  const Case cases[] = {
      {kAddOrTest,
       R"({"op":7,"bucket_config":{"host_name":"h",)" + ok + "}}",
       false,
       {{"Incoming rpc request add or test bucket name=b", "Process"}, {"Invalid bucket operation type", "Process"}}},
      {kAddOrTest,
       R"({"op":1,"bucket_config":{"host_name":"h"}})",
       false,
       {{"Bucket name must be specified", "CheckAddBucketConfig"},
        {"Failed to check test bucket config, bucket name=", "TestBucket"}}},
      {kAddOrTest,
       R"({"op":0,"bucket_config":{"host_name":"h/x",)" + ok + "}}",
       false,
       {{"Failed to check bucket config for invalid host", "CheckAddBucketConfig"}}},
      {kAddOrTest, Request(0, "h", "s", true), false, {{"Added bucket name=lorm-bkt", "Process"}}},
      {kAddOrTest, Request(1, "h", "s", true), false, {{"Tested bucket name=lorm-bkt", "Process"}}},
      {kDelete,
       R"({"bucket_id":0})",
       false,
       {{"Incoming rpc request delete bucket id=0", "Process"},
        {"Failed to delete bucket, bucket id must be specified", "Process"}}},
      {kDelete, R"({"bucket_id":1})", true, {{"Failed to reference master mgr", "Process"}}},
      {kUpdate,
       R"({"bucket_id":0})",
       false,
       {{"Incoming rpc request update bucket id=0", "Process"},
        {"Failed to update bucket, bucket id must be specified", "Process"}}},
      {kUpdate, R"({"bucket_id":9})", false, {{"Failed to update bucket, id=9 not exist", "RequestBucket"}}},
      {kList, "{}", true, {{"Failed to reference master mgr", "Process"}, {"Failed to RequestBucket", "Process"}}},
      {kStates,
       "{}",
       true,
       {{"Failed to reference master mgr", "Process"}, {"Failed to RequestBucketState", "Process"}}},
  };
  const NodeRef master = masters_.master;
  for (const Case& c : cases) {
    // The inner parentheses are needed: they make a std::string first, whereas adding the literal
    // directly to the method pointer would not compile.
    SCOPED_TRACE(c.method + (" " + c.json));
    masters_.master = c.without_master ? nullptr : master;
    // The log file grows through the whole test, so the number of lines before the call marks
    // where the lines of this case begin. Without it, texts shared by several rows, such as the
    // missing master, would be found more than once.
    const size_t before = LogLinesWith(api_.Log(), "").size();
    (void)api_.Call(c.method, c.json);
    const std::vector<std::string> all = LogLinesWith(api_.Log(), "");
    std::string log;
    for (size_t i = before; i < all.size(); i++) log += all[i] + "\n";
    for (const auto& [text, function] : c.lines) {
      const std::vector<std::string> lines = LogLinesWith(log, text);
      // Exactly one line must match, so a message logged twice fails as well as a missing one. The
      // check is fatal because the next line reads the first match.
      ASSERT_EQ(lines.size(), 1u) << text << " in " << log;
      EXPECT_EQ(LogLineFunction(lines.front()), function) << lines.front();
    }
  }
  masters_.master = master;
}

}  // namespace
}  // namespace bucket_service_test
