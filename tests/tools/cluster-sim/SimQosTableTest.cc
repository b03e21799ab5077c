// The stand-in's QoS table through the agent's request exchange: the bound
// on new records, replacing a held one, the three delete modes, the list
// forms and the figure records by entry id.
#include "cluster-sim/SimQosTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTablesFixture.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/qos/QosMsgs.h"

namespace {

// Time and nid are fixed, so records differ in id by cnt alone; Delete() and the lookups by id
// have to send the same two values.
QosData Record(uint32_t cnt, const std::string& path, uint64_t mops = 1) {
  QosData record;
  record.cnt = cnt;
  record.time = 0x5F000000;
  record.nid = 11;
  record.mops = mops;
  record.path = path;
  return record;
}

class SimQosTableTest : public simtest::SimTablesFixture {
 protected:
  SimQosTableTest() { table_.Install(cluster_, nullptr); }
  // The handlers use the table: the connections end first.
  ~SimQosTableTest() override { cluster_.Stop(); }

  int32_t Add(const QosData& record) {
    AddQosInfoMsg req;
    req.qos = record;
    auto ctx = Ask(req);
    auto* resp = As<AddQosInfoRespMsg>(ctx);
    EXPECT_NE(resp, nullptr);
    // The -1 stands for an answer of the wrong type, which the expectation above has already
    // reported.
    return resp ? resp->int_value : -1;
  }
  int32_t Delete(int32_t mode, uint32_t cnt, const std::string& path) {
    DeleteQosInfoMsg req;
    req.mode = mode;
    req.cnt = cnt;
    // A cnt of 0 clears the whole id, for the delete modes that go by path.
    req.time = cnt ? 0x5F000000 : 0;
    req.nid = cnt ? 11 : 0;
    req.path = path;
    auto ctx = Ask(req);
    auto* resp = As<DeleteQosInfoRespMsg>(ctx);
    EXPECT_NE(resp, nullptr);
    return resp ? resp->int_value : -1;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const QosData& r : table_.Records()) paths.push_back(r.path);
    return paths;
  }

  // A derived class's members are destroyed before its base, so table_ would go while the base's
  // cluster still ran; hence the explicit stop in the destructor.
  sim::SimQosTable table_;
};

TEST_F(SimQosTableTest, AddIsBoundedAndDeleteGoesByIdPathOrSubtree) {
  std::vector<QosData> seeds;
  // One record short of the bound, so the first Add() fits and the second is refused with 37. The
  // seeds share one path and are still held apart by their ids.
  for (uint32_t i = 1; i < sim::SimQosTable::kMaxRecords; i++) seeds.push_back(Record(100 + i, "/s/"));
  table_.Seed(seeds);
  EXPECT_EQ(Add(Record(1, "/a/")), 0);
  EXPECT_EQ(Add(Record(2, "/b/")), 37);
  // A held record is replaced at the bound.
  EXPECT_EQ(Add(Record(1, "/a/", 9)), 0);
  EXPECT_EQ(table_.Records().size(), sim::SimQosTable::kMaxRecords);

  // The recursive mode clears all the seeds under /s/ at once. What is left is /a/, with the mops
  // of 9 from its replacement.
  EXPECT_EQ(Delete(DeleteQosInfoMsg::kModeRecursive, 0, "/s/"), 0);
  EXPECT_EQ(Paths(), std::vector<std::string>{"/a/"});
  EXPECT_EQ(table_.Records()[0].mops, 9u);
  // Seeding adds to what is held: /a/ is still there to delete. The forced mode takes that exact
  // path and leaves /a/b/ below it.
  table_.Seed({Record(2, "/a/b/"), Record(3, "/ab/")});
  EXPECT_EQ(Delete(DeleteQosInfoMsg::kModeForced, 0, "/a/"), 0);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/b/", "/ab/"}));
  // The directory mode goes by id: cnt 3 removes /ab/ whatever path is sent. Sent again with the
  // held path /a/b/, it finds no id 3 and fails.
  EXPECT_EQ(Delete(DeleteQosInfoMsg::kModeDir, 3, "/ignored/"), 0);
  EXPECT_EQ(Paths(), std::vector<std::string>{"/a/b/"});
  EXPECT_EQ(Delete(DeleteQosInfoMsg::kModeDir, 3, "/a/b/"), LormErr_DontExist);
  EXPECT_EQ(Delete(DeleteQosInfoMsg::kModeForced, 0, "/a/"), LormErr_DontExist);

  // The final 1 limits the script to one answer, so the same Add() gets 5 first and 0 after.
  table_.script().Set(AddQosInfoMsg::kType, sim::SimResultScript::kAnyOp, 5, 1);
  EXPECT_EQ(Add(Record(4, "/c/")), 5);
  EXPECT_EQ(Add(Record(4, "/c/")), 0);
}

TEST_F(SimQosTableTest, ListFormsAndFiguresByEntryId) {
  // Seeded with the later id first, to show that the listing does not follow the seeding order.
  table_.Seed({Record(2, "/b/"), Record(1, "/a/")});
  ListQosInfoMsg all;
  all.query_type = ListQosInfoMsg::kQueryAll;
  auto all_ctx = Ask(all);
  auto* listed = As<ListQosInfoRespMsg>(all_ctx);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->query_type, ListQosInfoMsg::kQueryAll);
  ASSERT_EQ(listed->qos_list.size(), 2u);
  EXPECT_EQ(listed->qos_list.front().path, "/a/");

  ListQosInfoMsg by_id;
  by_id.query_type = ListQosInfoMsg::kQueryByEntryId;
  by_id.cnt = 2;
  by_id.time = 0x5F000000;
  by_id.nid = 11;
  auto one_ctx = Ask(by_id);
  auto* one = As<ListQosInfoRespMsg>(one_ctx);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->query_type, ListQosInfoRespMsg::kInlineRecord);
  EXPECT_EQ(one->qos.path, "/b/");
  // An unknown id still gets an answer, whose record has an empty path; a missing figure record
  // below is reported by its result instead.
  by_id.cnt = 7;
  auto none_ctx = Ask(by_id);
  auto* none = As<ListQosInfoRespMsg>(none_ctx);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->qos.path, "");

  QosSlaRecord figures;
  figures.entry_info = "10000B5F000000";
  figures.path = "/a";
  figures.read_bytes_ps = 3;
  table_.SeedSla(figures);
  GetSlaDataMsg ask;
  ask.entry_id = "10000B5F000000";
  auto sla_ctx = Ask(ask);
  auto* sla = As<GetSlaDataRespMsg>(sla_ctx);
  ASSERT_NE(sla, nullptr);
  EXPECT_EQ(sla->result, 0);
  ASSERT_EQ(sla->records.size(), 1u);
  EXPECT_EQ(sla->records.front().read_bytes_ps, 3u);
  ask.entry_id = "20000B5F000000";
  auto missing_ctx = Ask(ask);
  auto* missing = As<GetSlaDataRespMsg>(missing_ctx);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->result, LormErr_DontExist);
  EXPECT_TRUE(missing->records.empty());
}

}  // namespace
