// The GetEntry service over gRPC against the stand-in: the layouts an
// entry's pattern and data location show as, mirrored metadata owners, and
// the failures of each step with what they leave in the answer.
#include <gtest/gtest.h>

#include "api/EntryApiCluster.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "proto/getentry.pb.h"

namespace get_entry_service_test {
namespace {

using entrytest::EntryApiCluster;
using Response = PaskAgent::GetEntryResponse;

const char kMethod[] = "PaskAgent.GetEntry/GetEntry";

// The path is pasted into the JSON without escaping, so it must not hold quotes or backslashes.
Response Get(EntryApiCluster& e, const std::string& path) {
  return EntryApiCluster::Parse<Response>(e.api.Call(kMethod, R"({"path":")" + path + R"("})"));
}

// Builds a pattern without erasure coding values; a caller that needs them sets them afterwards.
// The default chunk, 0x80000, is the 524288 that most rows expect as stripe size.
sim::SimPatternDesc Pattern(uint32_t type, uint32_t count, std::vector<uint16_t> osds, uint32_t chunk = 0x80000) {
  sim::SimPatternDesc p;
  p.type = type;
  p.default_nr_osds = count;
  p.osds = std::move(osds);
  p.chunk_size = chunk;
  return p;
}

// Publishes with e.c.Apply() and not e.Apply(), whose map refresh goes to the master and could add
// requests to a list that must stay empty.
TEST(GetEntryServiceTest, AnEmptyPathIsRefusedWithNothingSent) {
  EntryApiCluster e;
  e.c.Apply();
  const Response r = Get(e, "");
  EXPECT_EQ(r.result().error_code(), 20u);
  EXPECT_EQ(r.result().result(), "No path specified");
  EXPECT_TRUE(e.c.cluster.Requests().empty());
}

// All entries are published at once and then asked for one by one. The row's name doubles as the
// path, so names must be unique.
TEST(GetEntryServiceTest, PatternsAndLocationsShowAsTheirNames) {
  // Four data and two parity parts make the count of 6. The answer shows them as "4,2".
  sim::SimPatternDesc ec = Pattern(4, 6, {});
  ec.ec_data = 4;
  ec.ec_parity = 2;
  ec.ec_block_size = 4096;
  struct Case {
    const char* name;
    sim::SimPatternDesc pattern;
    uint32_t location;
    const char* redundancy;
    const char* stripe_size;
    const char* stripe_count;
    const char* placement;
    const char* ec_pattern;
    uint32_t block_size;
    const char* data_location;
  };
  // With listed OSDs the stripe count shows two numbers, such as 4/4, and placement keeps the
  // listed order, as in [3,1]. Without them only the default count shows and placement is empty.
  // Locations 0 and 5 both read Invalid. The 2 GiB chunk is 2147483648, one more than a signed
  // 32-bit number can hold, so it must be printed as unsigned.
  const Case cases[] = {
      {"raid0 over four listed osds", Pattern(1, 4, {1, 2, 3, 4}), 1, "Raid0", "524288", "4/4", "[1,2,3,4]", "", 0,
       "Local"},
      {"no listed osds", Pattern(1, 6, {}), 2, "Raid0", "524288", "6", "", "", 0, "S3"},
      {"mirror", Pattern(2, 2, {3, 1}), 3, "Mirror", "524288", "2/2", "[3,1]", "", 0, "Mixed"},
      {"standby", Pattern(3, 2, {}), 4, "Standby", "524288", "2", "", "", 0, "LocalUnlinked"},
      {"ec 4+2", ec, 0, "EC", "524288", "6", "", "4,2", 4096, "Invalid"},
      {"2 GiB chunks", Pattern(1, 1, {}, 2147483648u), 5, "Raid0", "2147483648", "1", "", "", 0, "Invalid"},
  };
  EntryApiCluster e;
  for (const Case& k : cases) {
    // The 9 and the 77 are the same in every row and come back as tiering_id and project_id.
    sim::SimEntryDesc entry{std::string("/") + k.name, EntryInfo::kTypeDirectory, 1, false, 9, 0, 77};
    entry.pattern = k.pattern;
    entry.data_location = k.location;
    e.c.desc.entries.push_back(entry);
  }
  e.c.Apply();
  for (const Case& k : cases) {
    const Response r = Get(e, std::string("/") + k.name);
    EXPECT_EQ(r.result().error_code(), 0u) << k.name;
    EXPECT_EQ(r.result().result(), "Get entry successfully.") << k.name;
    // The metadata side depends on the owner and not on the data pattern: the EC row also reads
    // Raid0 here, with no group, because its owner is not mirrored.
    EXPECT_EQ(r.meta_info().redundancy(), "Raid0") << k.name;
    EXPECT_EQ(r.meta_info().group_id(), "") << k.name;
    EXPECT_EQ(r.meta_info().node_id(), "mds.n1.1") << k.name;
    EXPECT_EQ(r.meta_info().eid(), e.c.names.Entry(std::string("/") + k.name)->entry_id) << k.name;
    EXPECT_EQ(r.meta_info().peid(), "pask") << k.name;
    const PaskAgent::DataInfo& d = r.data_info();
    EXPECT_EQ(d.redundancy(), k.redundancy) << k.name;
    EXPECT_EQ(d.stripe_size(), k.stripe_size) << k.name;
    EXPECT_EQ(d.stripe_count(), k.stripe_count) << k.name;
    EXPECT_EQ(d.placement(), k.placement) << k.name;
    EXPECT_EQ(d.ec_pattern(), k.ec_pattern) << k.name;
    EXPECT_EQ(d.block_size(), k.block_size) << k.name;
    EXPECT_EQ(d.data_location(), k.data_location) << k.name;
    EXPECT_EQ(d.tiering_id(), 9u) << k.name;
    EXPECT_EQ(d.project_id(), 77u) << k.name;
  }
  // Each request asked for the display parts, with the entry marked as a
  // path inside the file system.
  for (const auto& req : e.c.cluster.Requests(GetEntryInfoMsg::kType)) {
    const auto* ask = req->As<GetEntryInfoMsg>();
    // Stops the test before the pointer is used if the request is not of the expected type.
    ASSERT_NE(ask, nullptr);
    // The message flags must match exactly, while the entry's own flags below need only contain
    // kFlagU.
    EXPECT_EQ(ask->feature_flags, GetEntryInfoMsg::kEntryDisplay);
    EXPECT_NE(ask->entry_info.Get().feature_flags & EntryInfo::kFlagU, 0u);
  }
}

// For a mirrored directory the owner number is a group, here 3, not a server. Group 3 has server 2
// as primary, so the answer must show 3 as group_id and server 2 as node_id; the different numbers
// make a mix-up visible.
TEST(GetEntryServiceTest, AMirroredEntryNamesItsGroupAndTheGroupsPrimary) {
  EntryApiCluster e;
  e.c.AddMds(2);
  e.c.desc.mds_groups.push_back({3, 2, 1});
  e.c.Dir("/m", 3, true);
  e.c.Apply();
  std::vector<uint16_t> switched;
  // Fills the mirror map that turns group 3 into its primary, server 2.
  e.c.meta_mirror.SyncGroupsFromLists({3}, {2}, {1}, 0, {}, switched);
  const Response r = Get(e, "/m");
  EXPECT_EQ(r.result().error_code(), 0u) << r.result().result();
  EXPECT_EQ(r.meta_info().redundancy(), "Mirror");
  EXPECT_EQ(r.meta_info().group_id(), "3");
  EXPECT_EQ(r.meta_info().node_id(), "mds.n2.2");
}

// The steps fail in the order a request takes them: the owner lookup, an error from the owner,
// then a lost connection to it.
TEST(GetEntryServiceTest, FailuresSayWhichStepFailed) {
  EntryApiCluster e;
  e.c.Dir("/d", 1);
  e.c.Apply();

  Response r = Get(e, "/missing");
  EXPECT_EQ(r.result().error_code(), 20u);
  EXPECT_EQ(r.result().result(), "Failed to get entry and owner info for the path=/missing");

  // The owner answers with an error, then not at all: meta_info stays as
  // the lookup filled it, data_info stays empty.
  e.c.names.results().Set(GetEntryInfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_DontExist, 1);
  r = Get(e, "/d");
  // The server's own error code is passed on unchanged, unlike a lost connection, which gives code
  // 3.
  EXPECT_EQ(r.result().error_code(), static_cast<uint32_t>(LormErr_DontExist));
  EXPECT_EQ(r.result().result(), "Failed to get GetEntryInfoRespMsg result, node=mds.n1.1");
  EXPECT_EQ(r.meta_info().node_id(), "mds.n1.1");
  // A size of zero bytes means that no field of data_info was set.
  EXPECT_EQ(r.data_info().ByteSizeLong(), 0u);

  // Only the entry info request is cut off. The lookup before it still works, which is why the eid
  // is present below.
  e.c.cluster.SetFault(GetEntryInfoMsg::kType, sim::SimFault::Close());
  r = Get(e, "/d");
  EXPECT_EQ(r.result().error_code(), 3u);
  EXPECT_EQ(r.result().result(), "Failed to comm with server node=mds.n1.1");
  EXPECT_FALSE(r.meta_info().eid().empty());
  EXPECT_EQ(r.data_info().ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace get_entry_service_test
