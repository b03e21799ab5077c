// The subscribe request: server types and their record values, the
// subscribed prefix against the import prefix, unsubscribing without a
// listing, and the refusals that ask nothing.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "s3link/BucketLinkSubOpsWork.h"
#include "s3link/LinkWorkCluster.h"

namespace {

using linktest::Link;
using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkOp;

class BucketLinkSubOpsWorkTest : public testing::Test {
 protected:
  // Link 1 is limited to the import prefix "data/" and link 2 has none; the prefix cases depend on
  // that difference.
  BucketLinkSubOpsWorkTest() {
    BucketLink prefixed = Link(1);
    prefixed.import_cfg.prefix = "data/";
    c_.table().Seed({prefixed, Link(2)});
  }

  // Takes the operation and the server type as plain numbers and casts them, so that values
  // outside the enums can be sent too. The work is run to its end before the response is read.
  PaskAgent::ResMes Sub(uint32_t id, int32_t sub_op, int32_t s3_type, const std::string& prefix = "") {
    PaskAgent::BucketLinkSubscribeOpsRequest request;
    request.set_link_id(id);
    request.set_sub_op(static_cast<PaskAgent::BucketLinkSubscribeOpsRequest::SubOp>(sub_op));
    request.mutable_sub_config()->set_s3_type(static_cast<PaskAgent::SubscribeConfig::S3Type>(s3_type));
    request.mutable_sub_config()->set_prefix(prefix);
    PaskAgent::BucketLinkSubscribeOpsResponse response;
    SynchronizedCounter counter;
    s3link::BucketLinkSubOpsWork work(&response, &counter, c_.env, request);
    LinkWorkCluster::Run(work, counter);
    return response.result();
  }
  // The last subscription request the master received.
  sim::SimLinkCall LastCall() {
    std::vector<sim::SimLinkCall> calls = c_.table().Calls();
    EXPECT_FALSE(calls.empty());
    // EXPECT does not return, so an empty list is answered with a blank call instead of reading
    // back() of an empty vector.
    return calls.empty() ? sim::SimLinkCall{} : calls.back();
  }

  LinkWorkCluster c_;
};

TEST_F(BucketLinkSubOpsWorkTest, ServerTypes) {
  struct Case {
    int32_t api;
    int record;  // -1: refused
  };
  // Types 1 to 3 keep their number in the record, but 4 is stored as 5. The 5 of the request is
  // refused, so the two numberings must not be mixed.
  const Case cases[] = {{0, -1}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, -1}, {6, -1}, {-1, -1}};
  for (const Case& c : cases) {
    // Requests add up over the cases, so a refusal is proved by an unchanged count, not by a count
    // of zero.
    const size_t before = c_.LinkRequests();
    PaskAgent::ResMes result = Sub(2, 0, c.api);
    if (c.record < 0) {
      EXPECT_EQ(result.error_code(), 20u) << c.api;
      EXPECT_EQ(result.result(), "Failed to subscribe for server is set wrong type") << c.api;
      EXPECT_EQ(c_.LinkRequests(), before) << "refused before the link is asked for";
      continue;
    }
    EXPECT_EQ(result.error_code(), 0u) << c.api;
    EXPECT_EQ(result.result(), "Bucket link subscribe successfully");
    sim::SimLinkCall call = LastCall();
    EXPECT_EQ(call.op.op, BucketLinkOp::kSubscribeLink);
    EXPECT_EQ(call.link.subscribe_cfg.server_type, c.record) << c.api;
    EXPECT_EQ(call.link.subscribe_cfg.subscribe_state, s3link::SubscribeConfig::kToConfirm);
  }
}

TEST_F(BucketLinkSubOpsWorkTest, PrefixInsideTheImportPrefix) {
  struct Case {
    uint32_t link;
    const char* prefix;
    const char* sent;  // null: refused
  };
  // The wanted prefix must begin with the import prefix, not the other way round: "data/x" passes
  // and "dat" is refused. An empty one is sent as the import prefix itself, and link 2 takes
  // anything.
  const Case cases[] = {
      {1, "", "data/"},    {1, "data/x", "data/x"}, {1, "data/", "data/"}, {1, "other/", nullptr},
      {1, "dat", nullptr}, {2, "any/", "any/"},     {2, "", ""},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Sub(c.link, 0, 1, c.prefix);
    if (!c.sent) {
      EXPECT_EQ(result.error_code(), 20u) << c.prefix;
      EXPECT_EQ(result.result(), std::string("Failed to subscribe, invalid prefix=") + c.prefix);
      continue;
    }
    EXPECT_EQ(result.error_code(), 0u) << c.prefix;
    EXPECT_EQ(LastCall().link.subscribe_cfg.prefix, c.sent) << c.link << " " << c.prefix;
  }
}

TEST_F(BucketLinkSubOpsWorkTest, UnsubscribeAndOtherOperations) {
  // Unsubscribing asks the master directly: whatever it answers.
  PaskAgent::ResMes unknown = Sub(42, 1, 0);
  EXPECT_EQ(unknown.error_code(), 0u);
  EXPECT_EQ(unknown.result(), "Unsubscribe successfully link id=42");
  ASSERT_EQ(c_.LinkRequests(), 1u) << "no listing first";
  EXPECT_EQ(LastCall().op.op, BucketLinkOp::kUnSubscribeLink);
  EXPECT_EQ(LastCall().link.link_id, 42u);

  c_.table().ScriptLinkOp({BucketLinkOp::kUnSubscribeLink, 0}, 2);
  PaskAgent::ResMes refused = Sub(1, 1, 0);
  EXPECT_EQ(refused.error_code(), 8u);
  EXPECT_EQ(refused.result(), "Failed to unsubscribe");
  c_.table().script().Clear();

  // Only sub_op 1 unsubscribes; 7 ends in a subscription like 0.
  EXPECT_EQ(Sub(1, 7, 3).result(), "Bucket link subscribe successfully") << "any other sub_op subscribes";
  EXPECT_EQ(LastCall().op.op, BucketLinkOp::kSubscribeLink);

  struct Case {
    uint32_t id;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, 20, "Failed to opreate subscribe, link_id must be specified"},
      // The master answers an unknown id with ENOENT: the listing fails.
      {9, 8, "Failed to subscribe"},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Sub(c.id, 0, 1);
    EXPECT_EQ(result.error_code(), c.code) << c.id;
    EXPECT_EQ(result.result(), c.text);
  }
  // Here link 1 is found and only the subscribe step gets ENOENT. The longer text tells this from
  // the failed listing above, although both carry error code 8.
  c_.table().ScriptLinkOp({BucketLinkOp::kSubscribeLink, 0}, 2);
  PaskAgent::ResMes failed = Sub(1, 0, 1);
  EXPECT_EQ(failed.error_code(), 8u);
  EXPECT_EQ(failed.result(), "Failed to subscribe, link does not exist");
}

}  // namespace
