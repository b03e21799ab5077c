// The two link listings and the frame the link works share: what is
// listed, in which order and form; the refusals of bad pages; a missing
// master and a failed download.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "nodes/sync/SyncTestSupport.h"
#include "s3link/LinkWorkCluster.h"
#include "s3link/ListBucketLinksWork.h"
#include "s3link/ListPartBucketLinksWork.h"

namespace {

using linktest::Link;
using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkState;

// Keeps the order of the message, so one comparison with a literal vector checks both which links
// are listed and in which order.
std::vector<uint32_t> Ids(const google::protobuf::RepeatedPtrField<PaskAgent::BucketLinkInfo>& infos) {
  std::vector<uint32_t> ids;
  for (const PaskAgent::BucketLinkInfo& info : infos) ids.push_back(info.link_id());
  return ids;
}

class ListBucketLinksWorkTest : public testing::Test {
 protected:
  PaskAgent::ListBucketLinksResponse List(uint32_t id) {
    // The work is given pointers to the response and the counter, so both are declared before it
    // and outlive it, and Run has to be through with them before the response is returned.
    PaskAgent::ListBucketLinksResponse response;
    SynchronizedCounter counter;
    s3link::ListBucketLinksWork work(&response, &counter, c_.env, id);
    LinkWorkCluster::Run(work, counter);
    return response;
  }
  PaskAgent::ListPartBucketLinksResponse Page(uint32_t number, uint32_t size, const std::string& key = "") {
    PaskAgent::ListPartBucketLinksResponse response;
    SynchronizedCounter counter;
    s3link::ListPartBucketLinksWork work(&response, &counter, c_.env, number, size, key);
    LinkWorkCluster::Run(work, counter);
    return response;
  }

  LinkWorkCluster c_;
};

TEST_F(ListBucketLinksWorkTest, ListsAllOrOneInAscendingId) {
  // Seeded out of order and with a deleted link: the expected 2, 5, 7 shows that the listing comes
  // out sorted by id and, unlike the page listing below, keeps deleted links.
  c_.table().Seed({Link(7), Link(2, BucketLinkState::kDeleted), Link(5)});
  struct Case {
    uint32_t id;
    uint32_t code;
    std::string text;
    std::vector<uint32_t> ids;
  };
  // Id 0 selects every link and 5 just that one. An id that is not there, such as 9, is an error
  // with code 8 and is named in the text.
  const Case cases[] = {
      {0, 0, "List bucket links successfully.", {2, 5, 7}},
      {5, 0, "List bucket links successfully.", {5}},
      {9, 8, "Failed to list bucketlinks for link=9 not exist", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    // Without clearing, the second case would count two requests and read the message of the
    // first.
    c_.ns.cluster.ClearRecords();
    PaskAgent::ListBucketLinksResponse response = List(k.id);
    EXPECT_EQ(response.result().error_code(), k.code);
    EXPECT_EQ(response.result().result(), k.text);
    EXPECT_EQ(Ids(response.bucket_link_info()), k.ids);
    // The master is asked for every link, whatever the id.
    ASSERT_EQ(c_.LinkRequests(), 1u);
    EXPECT_EQ(c_.ns.cluster.Requests(s3link::BucketLinkOpMsg::kType)[0]->As<s3link::BucketLinkOpMsg>()->link.link_id,
              0u);
  }
  // With nothing seeded, asking for all links is a success without entries, whereas the missing id
  // 9 above was an error.
  c_.table().Seed({});
  PaskAgent::ListBucketLinksResponse none = List(0);
  EXPECT_EQ(none.result().result(), "List bucket links successfully.");
  EXPECT_EQ(none.bucket_link_info_size(), 0);
}

TEST_F(ListBucketLinksWorkTest, EntriesInTheApisTerms) {
  BucketLink plain = Link(1);
  // The second link holds stored numbers that need translating: state 4 is Imported, import scope
  // 3 a prefix match, name rule 2 an added suffix, server type 5 VURURARUDI and subscribe state 1
  // ToConfirm.
  BucketLink odd = Link(2, 4);
  odd.import_cfg.scope = 3;
  odd.import_cfg.prefix = "in/";
  odd.import_cfg.load_type = 3;
  odd.import_cfg.threads = 8;
  odd.export_cfg.scope = 0;
  odd.export_cfg.name_rule = 2;
  odd.export_cfg.suffix = ".b";
  odd.export_cfg.etag_scope = 1;
  odd.purge = true;
  odd.subscribe_cfg.server_type = 5;
  odd.subscribe_cfg.subscribe_state = 1;
  odd.subscribe_cfg.prefix = "in/x";
  // A negative cold time is listed as 0; cast straight to an unsigned number, -3 would become a
  // huge value.
  odd.cold_time = -3;
  odd.cleanup_timer = "01:00";
  odd.working_agent = 4;
  // Numbers without a meaning in the API still yield an entry instead of an error: state 11 is
  // listed as Unexpected, server type 4 as UNSET and subscribe state 7 as Invalid.
  BucketLink exotic = Link(3, 11);
  exotic.export_cfg.scope = 6;
  exotic.subscribe_cfg.server_type = 4;
  exotic.subscribe_cfg.subscribe_state = 7;
  exotic.cold_time = 600;
  c_.table().Seed({plain, odd, exotic});
  // Both listings fill the entries alike.
  PaskAgent::ListBucketLinksResponse all = List(0);
  PaskAgent::ListPartBucketLinksResponse page = Page(1, 10);
  ASSERT_EQ(all.bucket_link_info_size(), 3);
  ASSERT_EQ(page.bucket_link_info_size(), 3);
  // Comparing the serialized bytes also covers fields that are not checked one by one, and lets
  // the checks below look at the full listing alone.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(all.bucket_link_info(i).SerializeAsString(), page.bucket_link_info(i).SerializeAsString()) << i;

  // Link 1 keeps what the Link helper gives it, which shows how untouched settings are listed.
  // Entries come in ascending id, so index 0 is link 1.
  const PaskAgent::BucketLinkInfo& p = all.bucket_link_info(0);
  EXPECT_EQ(p.state(), "New");
  EXPECT_EQ(p.root_dir(), "/l1");
  EXPECT_EQ(p.bucket_id(), 101u);
  EXPECT_EQ(p.import_config().scope(), PaskAgent::ImportConfig::IMPORT_ALL);
  EXPECT_EQ(p.export_config().bucket_id(), 201u);
  EXPECT_EQ(p.export_config().scope(), PaskAgent::ExportConfig::EXPORT_DIRTY);
  EXPECT_EQ(p.export_config().name_rule(), PaskAgent::ExportConfig::USE_ORIGIN);
  EXPECT_EQ(p.sub_config().s3_type(), PaskAgent::SubscribeConfig::UNSET);
  EXPECT_EQ(p.sub_state(), "Unsubscribed");

  const PaskAgent::BucketLinkInfo& o = all.bucket_link_info(1);
  EXPECT_EQ(o.state(), "Imported");
  EXPECT_EQ(o.agent_id(), 4u);
  EXPECT_EQ(o.import_config().scope(), PaskAgent::ImportConfig::IMPORT_PREFIX_MATCH);
  EXPECT_EQ(o.import_config().prefix(), "in/");
  EXPECT_EQ(o.import_config().load_type(), PaskAgent::ImportConfig::LOAD_META) << "DataAsync has no API value";
  EXPECT_EQ(o.import_config().threads(), 0u) << "never listed";
  EXPECT_EQ(o.export_config().scope(), PaskAgent::ExportConfig::EXPORT_DIRTY);
  EXPECT_EQ(o.export_config().name_rule(), PaskAgent::ExportConfig::ADD_SUFFIX);
  EXPECT_EQ(o.export_config().name_suffix(), ".b");
  EXPECT_EQ(o.export_config().etag_scope(), PaskAgent::ExportConfig::CHECK_ETAG);
  EXPECT_TRUE(o.export_config().will_purge());
  EXPECT_EQ(o.sub_config().s3_type(), PaskAgent::SubscribeConfig::VURURARUDI);
  EXPECT_EQ(o.sub_config().prefix(), "in/x");
  EXPECT_EQ(o.sub_state(), "ToConfirm");
  EXPECT_EQ(o.hot_layer_cleanup_info().cold_time(), 0u);
  EXPECT_EQ(o.hot_layer_cleanup_info().cleanup_timer(), "01:00");

  const PaskAgent::BucketLinkInfo& e = all.bucket_link_info(2);
  EXPECT_EQ(e.state(), "Unexpected");
  EXPECT_EQ(e.export_config().scope(), PaskAgent::ExportConfig::EXPORT_DIRTY_NAME_MATCH);
  EXPECT_EQ(e.sub_config().s3_type(), PaskAgent::SubscribeConfig::UNSET) << "record 4 has no API value";
  EXPECT_EQ(e.sub_state(), "Invalid");
  EXPECT_EQ(e.hot_layer_cleanup_info().cold_time(), 600u);
}

TEST_F(ListBucketLinksWorkTest, PageDropsDeletedLinksAndKeepsTheTotal) {
  c_.table().Seed({Link(1), Link(2, BucketLinkState::kDeleted), Link(3), Link(4)});
  // The page is cut before deleted links are dropped: its three places go to links 1, 2 and 3, and
  // dropping 2 leaves 1 and 3 without link 4 moving up. A page can therefore hold fewer entries
  // than its size while more follow, and the total of 4 still counts the deleted link.
  PaskAgent::ListPartBucketLinksResponse page = Page(1, 3);
  EXPECT_EQ(page.result().error_code(), 0u);
  EXPECT_EQ(page.result().result(), "List bucket links successfully");
  EXPECT_EQ(Ids(page.bucket_link_info()), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(page.total(), 4u);
  // With a key the total counts the matches, here link 4 alone, not the whole table.
  PaskAgent::ListPartBucketLinksResponse keyed = Page(1, 10, "l4");
  EXPECT_EQ(Ids(keyed.bucket_link_info()), std::vector<uint32_t>{4});
  EXPECT_EQ(keyed.total(), 1u);
}

TEST_F(ListBucketLinksWorkTest, BadPagesAreRefusedBeforeTheMasterIsAsked) {
  c_.table().Seed({Link(1)});
  struct Case {
    uint32_t number;
    uint32_t size;
    std::string text;
  };
  // The number is checked before the size, so 0/0 gets the text about the number. 65536 and 65537
  // would become 0 and 1 if cut to 16 bits, so the check has to see the full value.
  const Case cases[] = {
      {0, 0, "Page number must be greater than 0"},
      {0, 10, "Page number must be greater than 0"},
      {65536, 10, "Page number must be in [1,65535]"},
      {65537, 10, "Page number must be in [1,65535]"},
      {1, 0, "Page size must to be [1,8000]"},
      {1, 8001, "Page size must to be [1,8000]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.number) + "/" + std::to_string(k.size));
    c_.ns.cluster.ClearRecords();
    PaskAgent::ListPartBucketLinksResponse page = Page(k.number, k.size);
    EXPECT_EQ(page.result().error_code(), 20u);
    EXPECT_EQ(page.result().result(), k.text);
    EXPECT_EQ(page.bucket_link_info_size(), 0);
    EXPECT_TRUE(c_.ns.cluster.Requests().empty());
  }
  // The edges themselves are accepted.
  for (auto [number, size] : {std::pair{1u, 8000u}, std::pair{65535u, 1u}}) {
    PaskAgent::ListPartBucketLinksResponse page = Page(number, size);
    EXPECT_EQ(page.result().error_code(), 0u) << number << "/" << size;
  }
  // The largest page number travels whole.
  EXPECT_EQ(c_.ns.cluster.Requests(s3link::BucketLinkOpMsg::kType).back()->As<s3link::BucketLinkOpMsg>()->page_number,
            65535);
}

TEST_F(ListBucketLinksWorkTest, MissingMasterFailedDownloadAndRefusedListing) {
  LogCapture capture(Log_INFO);
  c_.table().Seed({Link(1)});
  c_.table().ScriptLinkOp({s3link::BucketLinkOp::kListLinks, 0}, 22);
  c_.table().ScriptLinkOp({s3link::BucketLinkOp::kListPartLinks, 0}, 22);
  PaskAgent::ListBucketLinksResponse refused = List(0);
  EXPECT_EQ(refused.result().error_code(), 20u);
  EXPECT_EQ(refused.result().result(), "Failed to list bucket links");
  PaskAgent::ListPartBucketLinksResponse refused_page = Page(1, 5);
  EXPECT_EQ(refused_page.result().error_code(), 20u);
  EXPECT_EQ(refused_page.result().result(), "Failed to list bucket links");
  EXPECT_EQ(refused_page.total(), 0u);
  // The two messages differ by the full stop after bucketlinks, so each search matches one line
  // from the two calls.
  EXPECT_EQ(capture.Find("WARN", "Failed to list bucketlinks. err=20").size(), 1u);
  EXPECT_EQ(capture.Find("WARN", "Failed to list bucketlinks err=20").size(), 1u);

  // The configuration download fails: the master closes the connection.
  c_.ns.cluster.SetFault(GetS3InfoMsg::kType, sim::SimFault::Close());
  EXPECT_EQ(List(0).result().result(), "Failed to list bucket links");
  EXPECT_EQ(Page(1, 5).result().result(), "Failed to list bucket links");
  EXPECT_EQ(capture.Find("WARN", "Failed to fetch s3 info from").size(), 2u);

  // A master that refuses the connection: the download is not quiet, so
  // the request layer says why it failed.
  c_.ns.cluster.ClearFaults();
  // A socket that is bound but never listens makes the kernel refuse connections to its port. It
  // stays open until the listing has failed, so that no other process can take the port meanwhile.
  const int refusing = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The bind left the port at 0, so the kernel chose one; getsockname reads it back in network
  // order, hence the ntohs below.
  ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  c_.ns.masters.master = synctest::MgrNode(c_.ns.node_env, ntohs(addr.sin_port));
  EXPECT_EQ(List(0).result().result(), "Failed to list bucket links");
  EXPECT_FALSE(capture.Find("INFO", "] Failed to connect node=").empty());
  close(refusing);

  c_.ns.masters.master = nullptr;
  // Without a master the full listing answers code 1 under its usual text, while the page listing
  // has a text for this case that differs from its other failures.
  EXPECT_EQ(List(0).result().error_code(), 1u);
  EXPECT_EQ(List(0).result().result(), "Failed to list bucket links");
  EXPECT_EQ(Page(1, 5).result().result(), "Failed to list part bucket links");
  EXPECT_EQ(Page(0, 5).result().result(), "Page number must be greater than 0") << "argument checks come first";
  EXPECT_FALSE(capture.Find("WARN", "Failed to reference master mgr.").empty());
}

}  // namespace
