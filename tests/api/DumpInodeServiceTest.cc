// The DumpInode service over gRPC against the stand-in: the command each
// request sends and to whom, the search by entry id over the servers of a
// type, the refusals that send nothing, the failures of each step; and the
// reading of a server's inode record line by line.
#include <gtest/gtest.h>

#include "api/EntryApiCluster.h"
#include "common/toolkit/LogCapture.h"
#include "namespace/DumpInodeWork.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "proto/dumpinode.pb.h"

namespace dump_inode_service_test {
namespace {

using entrytest::EntryApiCluster;
using Response = PaskAgent::DumpInodeResponse;

const char kMethod[] = "PaskAgent.DumpInode/DumpInode";
const char kPrepareFailed[] = "Failed to prepare dumpinode args";
// Every field of an inode record.
const char kRecord[] =
    "entryType: 2\nparentEntryID: P-1\nparentNodeID: 3\nowner_node_id: 4\nmode: 33188\nuid: 10\ngid: 20\n"
    "size: 123456789012\nnumLinks: 1\nctime: 11\natime: 12\nmtime: 13\nfeatureFlags: 4294967295\n"
    "featureFlagsStr: mirrored\nnumSubdirs: 5\nnumSubfiles: 6\n";

// Each test gets a fresh fixture, so faults, recorded commands and the uid never carry over from
// one test to the next.
class DumpInodeServiceTest : public testing::Test {
 protected:
  // EntryApiCluster already has metadata server 1; servers 2 and 3 join it, and group 8 pairs them
  // with 2 as primary. Directories and nodes must be in the description before Apply publishes it.
  // The refresh in Apply does not cover the metadata mirror map, so group 8 is loaded into it by
  // hand afterwards; without that, /m could not be routed to server 2.
  DumpInodeServiceTest() {
    e_.c.AddMds(2);
    e_.c.AddMds(3);
    e_.c.desc.mds_groups.push_back({8, 2, 3});
    e_.c.Dir("/d", 1);
    e_.c.Dir("/m", 8, true);
    // Lists a manager with node id 1, so that a search over type MGR has a server to ask.
    e_.c.desc.nodes.push_back(synctest::Desc(4, 1, "mgr1", e_.c.cluster.Port(sim::SimRole::kMgr)));
    e_.Apply();
    std::vector<uint16_t> switched;
    e_.c.meta_mirror.SyncGroupsFromLists({8}, {2}, {3}, 0, {}, switched);
  }

  // Parse expects the gRPC call itself to succeed, so a refusal must arrive as a code and text
  // inside the result, not as a gRPC status.
  Response Dump(const std::string& json) { return EntryApiCluster::Parse<Response>(e_.api.Call(kMethod, json)); }
  // The command texts sent, in order, with the port each reached.
  std::vector<std::pair<std::string, uint16_t>> Commands() const {
    // Only DebugMsg requests are collected, so owner lookups and node list downloads do not count
    // as commands. The list grows until ClearRecords is called.
    std::vector<std::pair<std::string, uint16_t>> out;
    for (const auto& req : e_.c.cluster.Requests(DebugMsg::kType))
      out.emplace_back(req->As<DebugMsg>()->text_value.Str(), req->local_port);
    return out;
  }
  // The path must be one the fixture created, since the looked-up entry is dereferenced directly.
  std::string Eid(const std::string& path) { return e_.c.names.Entry(path)->entry_id; }

  EntryApiCluster e_;
};

TEST_F(DumpInodeServiceTest, APathAsksItsOwnerAndTheRecordFillsTheAnswer) {
  Response r = Dump(R"({"path":"/d","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 0u) << r.result().result();
  EXPECT_EQ(r.result().result(), "Dump inode successfully.");
  // By path, the command ends in a flag that tells whether the entry is mirrored: false for /d,
  // true for /m. By entry id, the command has no flag.
  const std::string command = "dumpinode " + Eid("/d") + " false";
  EXPECT_EQ(r.command(), command);
  // The two routes name servers differently: mds.n1.1 for a path, but mds.mds2.2 for an id search.
  EXPECT_EQ(r.response_from(), "mds.n1.1");
  EXPECT_EQ(r.resp_info().entry_type(), PaskAgent::InodeInfo::DirEntryType_DIRECTORY);
  EXPECT_EQ(r.resp_info().mode(), 16877u);
  EXPECT_EQ(r.resp_info().parent_entry_id(), "pask");
  // Comparing the whole list also proves that exactly one command was sent and that it reached
  // server 1's port.
  EXPECT_EQ(Commands(), (std::vector<std::pair<std::string, uint16_t>>{{command, e_.mds_port}}));

  // A mirrored entry says so, and goes to its group's primary.
  r = Dump(R"({"path":"/m","type":"MDS"})");
  EXPECT_EQ(r.command(), "dumpinode " + Eid("/m") + " true");
  EXPECT_EQ(r.response_from(), "mds.n2.2");
}

TEST_F(DumpInodeServiceTest, AnEntryIdIsSearchedOverTheServersOfItsType) {
  const std::string eid = Eid("/m");
  const std::string command = "dumpinode " + eid;
  // Metadata servers in list order: 1 does not own it, 2 does; 3 is not asked.
  Response r = Dump(R"({"entryId":")" + eid + R"(","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 0u) << r.result().result();
  EXPECT_EQ(r.command(), command);
  EXPECT_EQ(r.response_from(), "mds.mds2.2");
  auto sent = Commands();
  // An ASSERT, because the next line indexes the list. Two commands mean that the search stopped
  // at the first server that knew the entry.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, command);

  // The other roles answer what is scripted for them.
  e_.dumps.SetText(sim::SimRole::kOss, 7, eid, kRecord);
  e_.dumps.SetText(sim::SimRole::kMgr, 0, eid, kRecord);
  for (const char* type : {"OSS", "MGR"}) {
    r = Dump(R"({"entryId":")" + eid + R"(","type":")" + type + R"("})");
    EXPECT_EQ(r.result().result(), "Dump inode successfully.") << type;
    // The size does not fit in 32 bits, so this also shows that it is carried without truncation.
    EXPECT_EQ(r.resp_info().size(), 123456789012) << type;
  }
  // After the loop r holds the answer for MGR, the last type tried.
  EXPECT_EQ(r.response_from(), "mgr.mgr1.1");

  // Nobody knows the entry: the last server's text, as an invalid argument.
  e_.c.cluster.ClearRecords();
  r = Dump(R"({"entryId":"1-2-3","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 20u);
  EXPECT_EQ(r.result().result(), "Entry not found: 1-2-3");
  EXPECT_EQ(r.response_from(), "mds.mds3.3");
  // One command for each of the three metadata servers. Records were cleared before this request,
  // so the earlier search is not counted.
  EXPECT_EQ(Commands().size(), 3u);

  // Nobody answers at all.
  e_.c.cluster.SetFault(DebugMsg::kType, sim::SimFault::Close());
  r = Dump(R"({"entryId":"1-2-3","type":"MDS"})");
  // Code 3 is for silence from every server; when at least the last one answered that it does not
  // know the id, the code is 20.
  EXPECT_EQ(r.result().error_code(), 3u);
  EXPECT_EQ(r.result().result(), "Failed to dump inode, no node answered");
}

// The rows cover no target, two targets, an unknown path, ids with characters that are not
// allowed, an id that is too long and a type that cannot be searched. The id is pasted into a
// command separated by spaces, so "1-2 true" would otherwise add an argument.
TEST_F(DumpInodeServiceTest, RefusedRequestsSendNoCommand) {
  struct Case {
    std::string json;
    uint32_t code;
    std::string text;
  };
  // One character more than the longest id accepted, which is 26.
  const std::string too_long(27, 'A');
  const Case cases[] = {
      {R"({"type":"MDS"})", 20, kPrepareFailed},
      {R"({"path":"/d","entryId":"1-2-3","type":"MDS"})", 20, kPrepareFailed},
      {R"({"path":"/missing","type":"MDS"})", 20, kPrepareFailed},
      {R"({"entryId":"1-2 true","type":"MDS"})", 20, kPrepareFailed},
      {R"({"entryId":"1-2\nstat /","type":"MDS"})", 20, kPrepareFailed},
      {R"({"entryId":"1;2","type":"MDS"})", 20, kPrepareFailed},
      {R"({"entryId":")" + too_long + R"(","type":"MDS"})", 20, kPrepareFailed},
      {R"({"entryId":"1-2-3","type":3})", 20, "Failed to dump inode, invalid node type"},
  };
  for (const Case& k : cases) {
    const Response r = Dump(k.json);
    EXPECT_EQ(r.result().error_code(), k.code) << k.json;
    EXPECT_EQ(r.result().result(), k.text) << k.json;
  }
  // Set after the table, whose rows run with effective uid 0. The API reads the value through a
  // callback, so the change applies to the running server.
  e_.effective_uid = 1000;
  const Response r = Dump(R"({"entryId":"1-2-3","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 24u);
  EXPECT_EQ(r.result().result(), "Failed to dump inode, root privileges required");
  // Checked once at the end, so it covers every row of the table and the request without root.
  EXPECT_TRUE(Commands().empty());
  // The longest plain id passes.
  EXPECT_TRUE(DumpInodeWork::IsSafeEntryId(std::string(26, 'A')));
}

TEST_F(DumpInodeServiceTest, FailuresOfTheExchangeAndTheNodeList) {
  // Only the dump command is cut off. The owner lookup for /d still works, so the message can name
  // node 1.
  e_.c.cluster.SetFault(DebugMsg::kType, sim::SimFault::Close());
  Response r = Dump(R"({"path":"/d","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 3u);
  EXPECT_EQ(r.result().result(), "Communication with node 1 failed");
  e_.c.cluster.ClearFaults();

  // Only a search by id needs the node list, so this request uses an entry id instead of a path.
  e_.c.cluster.SetFault(GetNodesMsg::kType, sim::SimFault::Close());
  r = Dump(R"({"entryId":"1-2-3","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 1u);
  EXPECT_EQ(r.result().result(), "Failed to download the node");

  // The GetNodesMsg fault is still set, yet the answer is code 3 and not 1: the missing master is
  // noticed before the download is tried.
  e_.c.masters.master = nullptr;
  r = Dump(R"({"entryId":"1-2-3","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 3u);
  EXPECT_EQ(r.result().result(), "Failed to refernce master mgr");
}

// Calls the parser directly, with no cluster. The log capture is in place before the call so that
// it sees any warning.
TEST(DumpInodeRecordTest, EveryKeyFillsItsField) {
  PaskAgent::InodeInfo info;
  LogCapture log;
  DumpInodeWork::SetInodeInfo(&info, kRecord);
  EXPECT_EQ(info.entry_type(), PaskAgent::InodeInfo::DirEntryType_REGULARFILE);
  EXPECT_EQ(info.parent_entry_id(), "P-1");
  // Node ids are text fields in the answer, so the record's 3 comes back as "3".
  EXPECT_EQ(info.parent_node_id(), "3");
  EXPECT_EQ(info.owner_node_id(), "4");
  EXPECT_EQ(info.mode(), 33188u);
  EXPECT_EQ(info.uid(), 10u);
  EXPECT_EQ(info.gid(), 20u);
  EXPECT_EQ(info.size(), 123456789012);
  EXPECT_EQ(info.num_links(), 1);
  EXPECT_EQ(info.ctime(), 11);
  EXPECT_EQ(info.atime(), 12);
  EXPECT_EQ(info.mtime(), 13);
  // Low 32 bits, zero-extended.
  EXPECT_EQ(info.feature_flags(), 4294967295);
  EXPECT_EQ(info.feature_flags_str(), "mirrored");
  EXPECT_EQ(info.num_sub_dirs(), 5u);
  EXPECT_EQ(info.num_sub_files(), 6u);
  EXPECT_TRUE(log.Find("WARN", "").empty());
}

TEST(DumpInodeRecordTest, LinesItCannotUseAreLoggedAndSkipped) {
  struct Case {
    const char* answer;
    const char* warning;
  };
  // "size:123" has no space after the colon and cannot be split into key and value. "color: red"
  // splits, but its key is unknown.
  const Case cases[] = {
      {"entryType: 1\nsize:123\n", "unparasable inode info: size:123"},
      {"entryType: 1\ncolor: red\n", "unidentified inode info: color:, red"},
      // A key met a second time.
      {"entryType: 1\nentryType: 2\n", "unidentified inode info: entryType:, 2"},
      {"entryType: 1\n", "response info incomplete, msg: "},
  };
  // Both the record and the log are new for each row, so a warning or value from one row cannot
  // satisfy another.
  for (const Case& k : cases) {
    PaskAgent::InodeInfo info;
    LogCapture log;
    DumpInodeWork::SetInodeInfo(&info, k.answer);
    EXPECT_EQ(log.Find("WARN", k.warning).size(), 1u) << k.answer;
    // Holds for the repeated key too: the first value, 1, stays and the later 2 is dropped.
    EXPECT_EQ(info.entry_type(), 1) << k.answer;
    EXPECT_EQ(info.size(), 0) << k.answer;
  }
  // Numbers read as strtol reads them.
  PaskAgent::InodeInfo info;
  DumpInodeWork::SetInodeInfo(&info, "mode:  0755x\nuid: -1\nsize: abc\n");
  // Read in base 10: the extra space is skipped, the leading zero does not mean octal, and reading
  // stops at the x, which gives 755.
  EXPECT_EQ(info.mode(), 755u);
  // -1 wraps to the largest unsigned 32-bit value.
  EXPECT_EQ(info.uid(), 4294967295u);
  EXPECT_EQ(info.size(), 0);
}

TEST_F(DumpInodeServiceTest, AnIncompleteRecordStillSucceeds) {
  const std::string eid = Eid("/d");
  e_.dumps.SetText(sim::SimRole::kMds, 1, eid, "entryType: 1\nmode: 16877\n");
  const Response r = Dump(R"({"path":"/d","type":"MDS"})");
  EXPECT_EQ(r.result().error_code(), 0u);
  EXPECT_EQ(r.result().result(), "Dump inode successfully.");
  EXPECT_EQ(r.resp_info().mode(), 16877u);
  // Missing keys are only logged; the keys that were present still reach the caller.
  EXPECT_NE(e_.api.Log().find("response info incomplete"), std::string::npos);
}

}  // namespace
}  // namespace dump_inode_service_test
