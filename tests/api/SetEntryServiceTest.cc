// The SetEntry service over gRPC against the stand-in: the checks of the
// request against the cluster map, the EC geometry, the pattern that is
// sent and kept by the directory's owner, the refresh of the OSD states and
// up marks that comes first, and the failures of each step. Every answer
// carries gRPC status OK; the outcome is in the ResMes.
#include <gtest/gtest.h>

#include "api/EntryApiCluster.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "proto/setentry.pb.h"

namespace set_entry_service_test {
namespace {

using entrytest::EntryApiCluster;
using Response = PaskAgent::SetEntryResponse;

const char kMethod[] = "PaskAgent.SetEntry/SetEntry";
const char kCheckFailed[] = "Failed to check set entry config.";
const char kSetFailed[] = "Failed to set entry.";

class SetEntryServiceTest : public testing::Test {
 protected:
  SetEntryServiceTest() {
    e_.c.Dir("/d", 1);
    e_.c.File("/d/f", 1);
    sim::SimEntryDesc link{"/link", EntryInfo::kTypeDirectory, 1, false, 0, 5, 0};
    e_.c.desc.entries.push_back(link);
    e_.c.desc.pools.push_back({2, "empty", {}, {}, {}});
    e_.Apply();
  }

  // The request: the fields given as JSON members after path and schema EC.
  PaskAgent::ResMes Set(const std::string& members, const std::string& path = "/d") {
    ApiReply reply = e_.api.Call(kMethod, R"({"path":")" + path + R"(","schema":"EC")" + members + "}");
    return EntryApiCluster::Parse<Response>(reply).result();
  }
  std::vector<sim::SimRequestPtr> Sent() const { return e_.c.cluster.Requests(SetDirPatternMsg::kType); }

  EntryApiCluster e_;
};

TEST_F(SetEntryServiceTest, AnEcPatternThatFitsIsSentAndKept) {
  const PaskAgent::ResMes res = Set(R"(,"stripeSize":"64K","ecBlocksize":"4K","stripeCount":5,"poolId":"default")");
  EXPECT_EQ(res.error_code(), 0u);
  EXPECT_EQ(res.result(), "SetEntry successfully, path=/d");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* msg = sent[0]->As<SetDirPatternMsg>();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->feature_flags, 0);
  EXPECT_EQ(msg->entry_info.Get().entry_id, e_.c.names.Entry("/d")->entry_id);
  sim::SimPatternDesc want;
  want.type = 4;
  want.chunk_size = 65536;
  want.pool_id = 1;
  want.default_nr_osds = 5;
  want.ec_data = 4;
  want.ec_parity = 2;
  want.ec_block_size = 4096;
  EXPECT_EQ(sim::SimNamespace::DescOf(*msg->pattern.Get()), want);
  EXPECT_EQ(e_.c.names.PatternOf("/d"), want);
}

TEST_F(SetEntryServiceTest, RequestsTheChecksRefuseSendNothing) {
  const char* const cases[] = {
      R"(,"schema":"MIRROR","stripeSize":"64K","ecBlocksize":"4K")",
      R"(,"schema":"RAID0","stripeSize":"64K","ecBlocksize":"4K")",
      R"(,"schema":"STANDBY","stripeSize":"64K","ecBlocksize":"4K")",
      R"(,"stripeSize":"3M","ecBlocksize":"4K")",
      R"(,"stripeSize":"4G","ecBlocksize":"4K")",
      R"(,"stripeSize":"32K","ecBlocksize":"4K")",
      R"(,"stripeSize":"x1","ecBlocksize":"4K")",
      R"(,"stripeSize":"64K","ecBlocksize":"256")",
      R"(,"stripeSize":"64K","ecBlocksize":"")",
      R"(,"stripeSize":"64K","ecBlocksize":"3K")",
      R"(,"stripeSize":"64K","ecBlocksize":"4K","poolId":"abc")",
      R"(,"stripeSize":"64K","ecBlocksize":"4K","poolId":"9")",
      // A pool without OSDs needs force_set.
      R"(,"stripeSize":"64K","ecBlocksize":"4K","poolId":"2")",
  };
  for (const char* members : cases) {
    const PaskAgent::ResMes res = Set(members);
    EXPECT_EQ(res.error_code(), 1u) << members;
    EXPECT_EQ(res.result(), kCheckFailed) << members;
  }
  e_.real_uid = 1000;
  EXPECT_EQ(Set(R"(,"stripeSize":"64K","ecBlocksize":"4K")").result(), kCheckFailed);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SetEntryServiceTest, PoolTextsSelectTheirPool) {
  struct Case {
    const char* members;
    uint16_t pool;
  };
  const Case cases[] = {
      // None given: the directory's own (the stand-in's patterns are in 1).
      {"", 1},
      {R"(,"poolId":"default")", 1},
      // Cut to 16 bits.
      {R"(,"poolId":"65537")", 1},
      {R"(,"poolId":"2","forceSet":true)", 2},
      // Now the directory's own is 2.
      {"", 2},
  };
  for (const Case& k : cases) {
    e_.c.cluster.ClearRecords();
    const PaskAgent::ResMes res = Set(std::string(R"(,"stripeSize":"64K","ecBlocksize":"4K")") + k.members);
    EXPECT_EQ(res.error_code(), 0u) << k.members << " " << res.result();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << k.members;
    EXPECT_EQ(sent[0]->As<SetDirPatternMsg>()->pattern.Get()->pool_id(), k.pool) << k.members;
  }
}

TEST_F(SetEntryServiceTest, EcGeometryAndLinkDirectories) {
  struct Case {
    const char* path;
    const char* members;
    uint16_t data;
    bool sent;
  };
  const Case cases[] = {
      {"/d", R"(,"stripeSize":"64K","ecBlocksize":"64K")", 4, false},   // block not below the stripe
      {"/d", R"(,"stripeSize":"16M","ecBlocksize":"1M")", 8, false},    // 8 MiB of data per stripe
      {"/d", R"(,"stripeSize":"2G","ecBlocksize":"1G")", 2, false},     // 2 GiB, counted in full width
      {"/d", R"(,"stripeSize":"64K","ecBlocksize":"32K")", 4, false},   // 128 KiB exceeds the stripe
      {"/d", R"(,"stripeSize":"128K","ecBlocksize":"16K")", 3, false},  // 48 KiB does not divide it
      {"/d", R"(,"stripeSize":"64K","ecBlocksize":"16K")", 4, true},    // equal to the stripe
      {"/link", R"(,"stripeSize":"4M","ecBlocksize":"4K")", 4, false},
      {"/link", R"(,"stripeSize":"8M","ecBlocksize":"4K")", 4, true},
      {"/d", R"(,"stripeSize":"64K","ecBlocksize":"4K")", 0, false},  // a group without data blocks
  };
  for (const Case& k : cases) {
    e_.Ec(1, k.data, 2);
    e_.Apply();
    e_.c.cluster.ClearRecords();
    const PaskAgent::ResMes res = Set(k.members, k.path);
    EXPECT_EQ(res.error_code(), k.sent ? 0u : 1u) << k.path << k.members;
    EXPECT_EQ(res.result(), k.sent ? "SetEntry successfully, path=" + std::string(k.path) : kSetFailed)
        << k.path << k.members;
    EXPECT_EQ(Sent().size(), k.sent ? 1u : 0u) << k.path << k.members;
  }
}

TEST_F(SetEntryServiceTest, TheLowestEcGroupAndTheOldDefaultCountAreUsed) {
  e_.Ec(9, 8, 3);
  e_.Ec(1, 2, 1);
  sim::SimEntryDesc dir{"/z", EntryInfo::kTypeDirectory, 1, false};
  dir.pattern.default_nr_osds = 0;
  e_.c.desc.entries.push_back(dir);
  e_.Apply();
  for (const char* path : {"/d", "/z"}) {
    e_.c.cluster.ClearRecords();
    EXPECT_EQ(Set(R"(,"stripeSize":"64K","ecBlocksize":"4K")", path).error_code(), 0u) << path;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* ec = dynamic_cast<const ECPattern*>(sent[0]->As<SetDirPatternMsg>()->pattern.Get());
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->ec_data_blocks, 2u);
    EXPECT_EQ(ec->ec_parity_blocks, 1u);
    // The directory's own count (1 for /d), or 6 when it has none either.
    EXPECT_EQ(ec->default_nr_osds(), std::string(path) == "/d" ? 1u : 6u) << path;
  }
}

TEST_F(SetEntryServiceTest, FailuresOfTheRefreshTheLookupAndTheOwner) {
  const std::string fits = R"(,"stripeSize":"64K","ecBlocksize":"4K")";
  EXPECT_EQ(Set(fits, "/nope").result(), kSetFailed);
  EXPECT_EQ(Set(fits, "/d/f").result(), kSetFailed);  // the owner refuses a file

  e_.c.names.results().Set(GetEntryInfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_DontExist, 1);
  EXPECT_EQ(Set(fits).result(), kSetFailed);
  e_.c.names.results().Set(SetDirPatternMsg::kType, sim::SimResultScript::kAnyOp, LormErr_InternalError, 1);
  EXPECT_EQ(Set(fits).result(), kSetFailed);

  // An entry-information answer without a stripe pattern.
  e_.c.cluster.ClearRecords();
  e_.c.cluster.SetHandler(GetEntryInfoMsg::kType, [this](const sim::SimRequest& req) {
    auto resp = e_.c.names.EntryInfoOf(req);
    resp->pattern.own.reset();
    resp->pattern.ref = nullptr;
    return resp;
  });
  EXPECT_EQ(Set(fits).result(), kSetFailed);
  EXPECT_TRUE(Sent().empty());

  e_.c.cluster.SetFault(GetStatesAndMirrorGroupsMsg::kType, sim::SimFault::Close());
  PaskAgent::ResMes res = Set(fits);
  EXPECT_EQ(res.error_code(), 1u);
  EXPECT_EQ(res.result(), "Failed to download oss mirror groups and osd stated");

  e_.c.masters.master = nullptr;
  res = Set(fits);
  EXPECT_EQ(res.error_code(), 1u);
  EXPECT_EQ(res.result(), "Failed to reference master mgr");
}

TEST_F(SetEntryServiceTest, TheRefreshMarksStorageNodesByTheirOsds) {
  bool up = false;
  // Even a request the checks refuse refreshes the marks.
  for (uint8_t reach : {uint8_t{0}, uint8_t{2}, uint8_t{1}}) {
    for (auto& osd : e_.c.desc.osds) osd.reach = reach;
    e_.c.Apply();
    EXPECT_EQ(Set(R"(,"schema":"RAID0","stripeSize":"64K")").result(), kCheckFailed);
    ASSERT_TRUE(e_.storage.GetNodeIsUp(7, up));
    EXPECT_EQ(up, reach != 2) << int{reach};
    EXPECT_EQ(e_.osd_states.GetState(3).reach_state, static_cast<OsdReachState>(reach));
  }
}

}  // namespace
}  // namespace set_entry_service_test
