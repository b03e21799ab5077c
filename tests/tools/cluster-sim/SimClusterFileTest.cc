// The stand-in's description file: what each kind of line adds, which lines
// are refused, and the watcher that applies a changed file while it runs.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterFile.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimNamespace.h"
#include "common/toolkit/LormErr.h"
#include "e2e/AgentLimits.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/MsgFrame.h"
#include "net/sock/SocketExceptions.h"
#include "net/sock/SocketTk.h"
#include "net/sock/StandardSocket.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

// A hash starts a comment, on a line of its own or behind the values as on the first osd line.
// Commas join the members of one field, and a lone "-" fills a field that is empty, so the fields
// after it keep their places.
const char kSmallCluster[] = R"(# a mgr, two mds, two oss
node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node mds 12 mds12 4242
node oss 21 oss21 oss
node client 31 c31
osd 101 21 0 0   # online, clean
osd 102 21 2 1
mds-state 11 0 0
group mds 1 11 12
group oss 100 101 102
group standby 200 101 102
ec 300 2 1 101 101,102
pool 5 fast 101,102 100 -
over-inode-quota 77
client-stats mds 11 10.0.0.1 cidr-a u1 1,2,3
client-stats oss 21 10.0.0.2 - - 4,5 step=7
client-stats-page 2
osd-size 101 4000 1000
mds-size 11 8000 2000 90 30
capacity oss 101 1,2
capacity mds 11 -
)";

// The parser calls this when a node line gives a role word where a port number could stand. Each
// server role has a number of its own so that a mixed-up role shows in the checks: 7001 for kMds,
// 7002 for kOss, and 7000 for what is left, which the mgr lines rely on.
uint16_t FakePort(sim::SimRole role) {
  if (role == sim::SimRole::kMds) return 7001;
  return role == sim::SimRole::kOss ? 7002 : 7000;
}

TEST(SimClusterFileTest, EveryKindOfLine) {
  std::string error;
  auto desc = sim::ParseClusterDesc(kSmallCluster, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  // Nodes are kept in the order of their lines, and the checks below pick them by position: 0 is
  // the mgr, 4 the client. The size is asserted first because an index past the end of a vector
  // would be undefined behaviour instead of a failed check.
  ASSERT_EQ(desc->nodes.size(), 5u);
  // Node types are plain numbers in the description: 4 is the mgr here, and the client-stats and
  // size records below use 1 for a metadata server and 2 for a storage server.
  EXPECT_EQ(desc->nodes[0].type, 4u);
  EXPECT_EQ(desc->nodes[0].tcp_port, 7000);
  EXPECT_EQ(desc->nodes[1].tcp_port, 7001) << "a role names the stand-in's own port";
  EXPECT_EQ(desc->nodes[2].tcp_port, 4242);
  EXPECT_EQ(desc->nodes[3].tcp_port, 7002);
  // The client line gives neither port nor uuid. The uuid is made from the node's name, so c31
  // becomes uuid-c31.
  EXPECT_EQ(desc->nodes[4].client_uuid, "uuid-c31");
  ASSERT_EQ(desc->osds.size(), 2u);
  // The last two numbers of an osd line are its reach and its consistency, in that order, so "2 1"
  // must not come out as 1 and 2.
  EXPECT_EQ(desc->osds[1].reach, 2);
  EXPECT_EQ(desc->osds[1].consistency, 1);
  ASSERT_EQ(desc->mds_states.size(), 1u);
  // The state record is shaped for a storage target, so for an mds-state line its osd_id field
  // holds the node id of the metadata server.
  EXPECT_EQ(desc->mds_states[0].osd_id, 11);
  EXPECT_EQ(desc->mds_groups.size(), 1u);
  EXPECT_EQ(desc->oss_groups.size(), 1u);
  EXPECT_EQ(desc->standby_groups.size(), 1u);
  // The id of an EC group and the group itself are kept in two vectors that belong together by
  // index: 300 is at 0 here and its members 101 and 102 are at 0 of ec_groups. Code that adds to
  // one vector has to add to the other.
  EXPECT_EQ(desc->ec_group_ids, std::vector<uint16_t>{300});
  EXPECT_EQ(desc->ec_groups[0].osd_ids, (std::vector<uint16_t>{101, 102}));
  ASSERT_EQ(desc->pools.size(), 1u);
  // The pool line ends with its mirror groups and then its EC groups. The "-" in the last field
  // leaves the EC list empty, where an empty item such as "p ," is refused in BadLinesAreNamed.
  EXPECT_EQ(desc->pools[0].mirror_groups, std::vector<uint16_t>{100});
  EXPECT_TRUE(desc->pools[0].ec_groups.empty());
  EXPECT_EQ(desc->exceeded_inode_projects, std::vector<uint64_t>{77});
  ASSERT_EQ(desc->client_stats.size(), 2u);
  EXPECT_EQ(desc->client_stats[0].node_type, 1u);
  EXPECT_EQ(desc->client_stats[0].node_id, 11u);
  EXPECT_EQ(desc->client_stats[0].cidr, "cidr-a");
  EXPECT_EQ(desc->client_stats[0].counters, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(desc->client_stats[1].node_type, 2u);
  EXPECT_EQ(desc->client_stats[1].cidr, "") << "\"-\" is the empty text";
  EXPECT_EQ(desc->client_stats[1].uuid, "");
  // A step may be shorter than the counters but not longer. The second client has counters 4,5 and
  // the step 7, so the 7 belongs to the 4 and the 5 has no step; "1 step=1,1" is refused below
  // because its second step has no counter.
  EXPECT_TRUE(desc->client_stats[0].step.empty());
  EXPECT_EQ(desc->client_stats[1].step, std::vector<uint64_t>{7});
  EXPECT_EQ(desc->client_stats_page, 2u);
  // Lines of osd-size and mds-size go into the same vector, in line order. Only node_type tells
  // the two apart, and for type 1 the osd_id is a node id, so a reader has to look at the type
  // before it uses the id.
  ASSERT_EQ(desc->osd_sizes.size(), 2u);
  EXPECT_EQ(desc->osd_sizes[0].node_type, 2u);
  EXPECT_EQ(desc->osd_sizes[1].node_type, 1u) << "a metadata server's own figures";
  EXPECT_EQ(desc->osd_sizes[1].osd_id, 11);
  // The mds-size line has two more numbers than the osd-size line, here 90 and 30, and the last of
  // them is the free inode count.
  EXPECT_EQ(desc->osd_sizes[1].free_inodes, 30);
  ASSERT_EQ(desc->capacity_classes.size(), 2u);
  EXPECT_EQ(desc->capacity_classes[0].node_type, 2u);
  EXPECT_EQ(desc->capacity_classes[0].classes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(desc->capacity_classes[1].node_type, 1u);
  EXPECT_TRUE(desc->capacity_classes[1].classes.empty()) << "\"-\" is in no class";
}

TEST(SimClusterFileTest, NamespaceLinesAndServersWithPortsOfTheirOwn) {
  const char text[] = R"(node mds 11 a own
node mds 12 b own
node oss 21 c own
mds-root 5 mirrored
entry dir /d 11
entry file /d/f 5 mirrored tiering=3 link=4 project=600
entry dir /d/e 11 pattern=ec chunk=65536 pool=2 count=6 osds=1,2 ec=4,2,4096 location=3
quota-dir /d 9
)";
  // Records each call the parser makes for an "own" port, so that the test can check who was asked
  // for and in what order. The port is 9000 plus the node id, which ties each port to its node:
  // node 12 has to end up with 9012.
  std::vector<std::pair<sim::SimRole, uint32_t>> asked;
  auto own = [&asked](sim::SimRole role, uint32_t id) {
    asked.emplace_back(role, id);
    return static_cast<uint16_t>(9000 + id);
  };
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error, own);
  ASSERT_TRUE(desc) << error;
  EXPECT_EQ(asked, (std::vector<std::pair<sim::SimRole, uint32_t>>{
                       {sim::SimRole::kMds, 11}, {sim::SimRole::kMds, 12}, {sim::SimRole::kOss, 21}}));
  EXPECT_EQ(desc->nodes[1].tcp_port, 9012);
  EXPECT_EQ(desc->mds_root, 5u);
  EXPECT_TRUE(desc->mds_root_mirrored);
  ASSERT_EQ(desc->entries.size(), 3u);
  // Entry types are numbers too: 1 is a directory and 2 a file.
  EXPECT_EQ(desc->entries[0].type, 1u);
  EXPECT_EQ(desc->entries[0].owner, 11u);
  EXPECT_FALSE(desc->entries[0].mirrored);
  const sim::SimEntryDesc& file = desc->entries[1];
  EXPECT_EQ(file.path, "/d/f");
  EXPECT_EQ(file.type, 2u);
  EXPECT_TRUE(file.mirrored);
  EXPECT_EQ(file.tiering_id, 3u);
  EXPECT_EQ(file.bucket_link_id, 4u);
  EXPECT_EQ(file.project_id, 600u);
  // The whole pattern is compared with a default one, so an option that has nothing to do with
  // striping, such as tiering, link or project, may not change any field of it.
  EXPECT_EQ(file.pattern, sim::SimPatternDesc()) << "RAID-0 unless the line says otherwise";
  EXPECT_EQ(file.data_location, 0u);
  const sim::SimEntryDesc& ec = desc->entries[2];
  // The fields follow the options of the line: pattern=ec is 4, then the chunk of 65536, pool 2,
  // count 6 and targets 1 and 2, and last the three numbers of ec=4,2,4096. The location is kept
  // outside the pattern and is checked by itself.
  EXPECT_EQ(ec.pattern, (sim::SimPatternDesc{4, 65536, 2, 6, {1, 2}, 4, 2, 4096}));
  EXPECT_EQ(ec.data_location, 3u);
  ASSERT_EQ(desc->quota_dirs.size(), 1u);
  EXPECT_EQ(desc->quota_dirs[0].project_id, 9u);

  // Without a way to make a listener, "own" is refused.
  EXPECT_FALSE(sim::ParseClusterDesc("node mds 11 a own\n", FakePort, &error));
}

// One line stands for a directory of many files: the description keeps one
// record, the namespace lists every file in index order after the entries
// of entry lines, and a name an entry line gives keeps that entry.
TEST(SimClusterFileTest, AnEntryFilesLineMakesItsFilesInTheNamespace) {
  // File f1 is named twice on purpose, once by an entry line without options and once by the
  // entry-files line, whose five names run from f0 to f4. The different options show later which
  // of the two lines made the file.
  const char text[] = R"(node mds 11 a mds
entry dir /big 11 link=3
entry file /big/f1 11
entry-files /big f 5 11 link=3 osds=1 count=1
entry-files / top 2 11
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  // Only the two entry lines count here. The 5 + 2 = 7 files of the other lines are in the
  // description just as a directory, a prefix, a count and one shared shape.
  EXPECT_EQ(desc->entries.size(), 2u);
  ASSERT_EQ(desc->entry_files.size(), 2u);
  EXPECT_EQ(desc->entry_files[0].dir, "/big");
  EXPECT_EQ(desc->entry_files[0].prefix, "f");
  EXPECT_EQ(desc->entry_files[0].count, 5u);
  EXPECT_EQ(desc->entry_files[0].shape.bucket_link_id, 3u);
  sim::SimClusterState state;
  // SimNamespace takes its entries from the state it is given, so the parsed description has to
  // reach it by way of Set.
  state.Set(*desc);
  sim::SimNamespace names(state);

  std::optional<EntryInfo> dir = names.Entry("/big");
  ASSERT_TRUE(dir);
  std::vector<std::string> listed;
  std::set<std::string> ids;
  // Offset 0 starts the listing. After that the value List leaves in next is handed back
  // unchanged, and the test assumes nothing about what it holds.
  int64_t offset = 0;
  // Pages of two: the listing goes on from each page's cursor.
  for (int page_count = 0; page_count < 10; ++page_count) {
    std::vector<EntryInfo> page;
    std::vector<int64_t> cursors;
    int64_t next = 0;
    ASSERT_EQ(names.List(11, dir->entry_id, offset, 2, page, cursors, next), LormErr_OK);
    for (const EntryInfo& entry : page) {
      listed.push_back(entry.file_name);
      ids.insert(entry.entry_id);
      EXPECT_EQ(entry.entry_type, EntryInfo::kTypeRegular) << entry.file_name;
      EXPECT_EQ(entry.owner_id, 11u);
      EXPECT_EQ(entry.parent_entry_id, dir->entry_id);
    }
    // A page shorter than the limit is the last one. Five files come as pages of 2, 2 and 1, so
    // the third ends the loop. A listing whose cursor did not move on would stop at the cap of ten
    // pages and fail the comparison below instead of hanging the test.
    if (page.size() < 2) break;
    offset = next;
  }
  // f1 comes first because its entry line made it; the rest follow by index, and index 1 is
  // skipped, not listed a second time.
  EXPECT_EQ(listed, (std::vector<std::string>{"f1", "f0", "f2", "f3", "f4"}));
  EXPECT_EQ(ids.size(), 5u) << "every file has an id of its own";
  // The targets come from osds=1 on the entry-files line. The f1 of the entry line was given none,
  // so an empty list there proves that the later line did not overwrite it.
  EXPECT_EQ(names.PatternOf("/big/f4")->osds, (std::vector<uint16_t>{1}));
  EXPECT_TRUE(names.PatternOf("/big/f1")->osds.empty()) << "the entry line's file is kept";
  // Indexes start at 0, so a count of 5 ends at f4. The next check covers a directory that is the
  // root itself: the path has to be /top1, with a single slash.
  EXPECT_FALSE(names.Entry("/big/f5"));
  EXPECT_TRUE(names.Entry("/top1"));
}

TEST(SimClusterFileTest, BadLinesAreNamed) {
  // Several lines sit just past a limit or a type's range: 70000 does not fit the 16 bits of an
  // osd id, which end at 65535, capacity class 4 is one above the highest, and an entry-files
  // count is refused both at 0 and at 500001.
  const char* const bad[] = {
      "node disk 1 x",                  // unknown type
      "node mds 1",                     // no name
      "node mds 1 x port",              // neither a role nor a number
      "osd 70000 1 0 0",                // osd id above 16 bits
      "osd 1 2 0",                      // a field short
      "group disk 1 2 3",               // unknown group kind
      "ec 1 2 1 5 5,x",                 // bad member
      "pool 1 p , - -",                 // empty list item
      "client-stats client 1 a c u 1",  // clients keep no client statistics
      "client-stats mds 1 a c u",       // no counters
      "client-stats mds 1 a c u 1 step=1,1",  // a step beyond the counters
      "client-stats mds 1 a c u 1 2",
      "client-stats-page 0",
      "node client 3 x own",                      // no client port given here
      "sla 1 /a 1,2,3,4,5,6,7,8",                 // the mgr answers no SLA requests
      "sla 9 /a 1,2,3,4,5,6,7,8",                 // no such client
      "server-stats 1 1,2,3 1,2,3,4",             // the mgr reports no server statistics
      "server-stats 9 1,2,3 1,2,3,4",             // no such server
      "node oss 2 x oss 127.0.0.1 rdma=fd00::2",  // RDMA NICs are IPv4
      "node oss 2 x oss rdma=10.0.0",
      "node oss 2 x rdma=10.0.0.2 127.0.0.1",  // the RDMA NIC comes last
      "mds-root 0",
      "mds-root 5 twice",
      "entry dir d 1",  // not from the root
      "entry link /d 1",
      "entry dir /d 1 tiering=x",
      "entry dir /d 1 colour=red",
      "entry dir /d 1 pattern=raid5",
      "entry dir /d 1 chunk=0",
      "entry dir /d 1 ec=4,2",
      "entry dir /d 1 osds=1,,2",
      "entry-files d f 3 1",  // not from the root
      "entry-files /d a/b 3 1",
      "entry-files /d f 0 1",
      "entry-files /d f 500001 1",
      "entry-files /d f 3 1 colour=red",
      "entry-files /d f 3",
      "quota-dir /q",
      "mds-size 11 x 1",
      "capacity client 1 0",  // only servers' targets have classes
      "capacity oss 1 4",     // classes run from 0 to 3
      "capacity oss 1",
      "frobnicate",
  };
  for (const char* line : bad) {
    // A new string for each line, so that the message of an earlier line cannot satisfy the check
    // on this one.
    std::string error;
    std::string text = std::string("node mgr 1 m\n") + line + "\n";
    // With this callback present, "own" works for servers. The client line with "own" is therefore
    // refused for want of a client port callback, which is a separate argument.
    auto own = [](sim::SimRole, uint32_t) -> uint16_t { return 9000; };
    EXPECT_FALSE(sim::ParseClusterDesc(text, FakePort, &error, own)) << line;
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the line number.
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
}

// A client whose port is "own" answers SLA requests at its address on the
// port the stand-in gives it, with the figures of its sla lines.
TEST(SimClusterFileTest, AClientOfItsOwnCarriesItsSlaReports) {
  const char text[] = R"(node client 31 c31 own 127.0.0.2
node client 32 c32 -
sla 31 /a/b 1,2,3,4,5,6,7,8
)";
  // The callback gets the address along with the id, since the port has to be had on the address
  // the client is known by. Client 32 has "-" for its port, so it must not be asked for and one
  // call is expected.
  std::vector<std::pair<uint32_t, std::string>> asked;
  auto client_port = [&asked](uint32_t id, const std::string& address) -> uint16_t {
    asked.emplace_back(id, address);
    return 7031;
  };
  std::string error;
  // The empty argument is the callback for servers' own ports. The client line is accepted without
  // it, which shows that a client's "own" goes to the last argument alone.
  auto desc = sim::ParseClusterDesc(text, FakePort, &error, {}, client_port);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(31u, std::string("127.0.0.2")));
  EXPECT_EQ(desc->nodes[0].udp_port, 7031);
  EXPECT_EQ(desc->nodes[1].udp_port, 0);
  ASSERT_EQ(desc->sla_reports.size(), 1u);
  const SlaData& d = desc->sla_reports[0].data;
  EXPECT_EQ(desc->sla_reports[0].client_id, 31u);
  EXPECT_EQ(d.path, "/a/b");
  // The eight numbers of an sla line are all different, so two fields that were swapped in the
  // parser would show here. The order is the totals first, then the rates, with read before write
  // in each pair.
  EXPECT_EQ(std::vector<uint64_t>({d.total_rb, d.total_wb, d.total_rs, d.total_ws, d.rbps, d.wbps, d.riops, d.wiops}),
            std::vector<uint64_t>({1, 2, 3, 4, 5, 6, 7, 8}));
  // A client that answers no SLA requests has no reports.
  EXPECT_FALSE(sim::ParseClusterDesc("node client 32 c32 -\nsla 32 /a 1,2,3,4,5,6,7,8\n", FakePort, &error, {},
                                     client_port));
  // No port can be had: the line is refused.
  auto no_port = [](uint32_t, const std::string&) -> uint16_t { return 0; };
  // A port of 0 from the callback means that there is none, the same value a client with "-"
  // carries. The parser has to refuse the line, or the client would look like one that answers no
  // SLA requests.
  EXPECT_FALSE(sim::ParseClusterDesc("node client 31 c31 own\n", FakePort, &error, {}, no_port));
}

// A server-stats line gives a server's figures in answer order, the node id
// its answer names and its request samples.
TEST(SimClusterFileTest, AServerStatsLineGivesFiguresAndSamples) {
  const char text[] = R"(node mds 11 m11 mds
server-stats 11 1,2,3 4,5,6,7 as=12 sample=1000,2,5,7,4096 sample=1001,0,0,1,0 cidr-sample=10.9.0.0/16:1000,1,2,3,4
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->server_stats.size(), 1u);
  const sim::SimServerStatsDesc& s = desc->server_stats[0];
  // The line belongs to server 11, but as=12 makes its answer name node 12. The two ids are kept
  // apart so that a test can have a server answer under another id.
  EXPECT_EQ(s.node_id, 11u);
  EXPECT_EQ(s.answered_id, 12u);
  EXPECT_EQ(std::vector<uint32_t>(std::begin(s.u32), std::end(s.u32)), std::vector<uint32_t>({1, 2, 3}));
  EXPECT_EQ(std::vector<uint64_t>(std::begin(s.u64), std::end(s.u64)), std::vector<uint64_t>({4, 5, 6, 7}));
  ASSERT_EQ(s.samples.size(), 2u);
  // A sample is five numbers: time, busy workers, queued requests, work requests and bytes
  // written. The option may be repeated, and each use adds one sample in line order.
  EXPECT_EQ(s.samples[0].stats_time, 1000u);
  EXPECT_EQ(s.samples[0].busy_workers, 2u);
  EXPECT_EQ(s.samples[0].queued_requests, 5u);
  EXPECT_EQ(s.samples[0].work_requests, 7u);
  EXPECT_EQ(s.samples[0].bytes_written, 4096u);
  ASSERT_EQ(s.cidr_samples.size(), 1u);
  ASSERT_EQ(s.cidr_samples.at("10.9.0.0/16").size(), 1u);
  // The text before the colon is the CIDR and the five numbers after it have the order of a plain
  // sample, so in 1000,1,2,3,4 the 3 is the work requests.
  EXPECT_EQ(s.cidr_samples.at("10.9.0.0/16")[0].work_requests, 3u);
  // 4294967296 is 2 to the power of 32, one more than a 32-bit field can hold. It has to be
  // refused both in a sample and among the first three figures, because cutting it down would
  // quietly turn it into 0.
  for (const char* bad : {"server-stats 11 1,2 4,5,6,7", "server-stats 11 1,2,3 4,5,6,7 sample=1,2,3",
                          "server-stats 11 1,2,3 4,5,6,7 sample=1,4294967296,0,0,0",
                          "server-stats 11 4294967296,2,3 4,5,6,7", "server-stats 11 1,2,3 4,5,6,7 colour=red",
                          "server-stats 11 1,2,3 4,5,6,7 cidr-sample=:1,2,3,4,5"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(std::string("node mds 11 m11 mds\n") + bad + "\n", FakePort, &error)) << bad;
  }
}

// A node may carry an RDMA NIC ahead of its TCP NIC, with or without the
// TCP address and the port.
TEST(SimClusterFileTest, ANodeMayCarryAnRdmaNic) {
  const char text[] = R"(node oss 21 s21 oss 127.0.0.3 rdma=10.0.0.2
node mds 11 m11 mds rdma=10.0.0.3
node mds 12 m12 rdma=10.0.0.4
node mgr 1 m1 mgr
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->nodes.size(), 4u);
  // Each node is folded into one text, so port, address and RDMA address are compared together. A
  // node without an address leaves two spaces in a row, and m1, which has neither address, ends in
  // two.
  std::vector<std::string> seen;
  for (const sim::SimNodeDesc& n : desc->nodes)
    seen.push_back(n.name + " " + std::to_string(n.tcp_port) + " " + n.address + " " + n.rdma_address);
  // m12 has no port field at all, only the rdma option, so its port is 0. The option must not be
  // taken for a port or an address.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"s21 " + std::to_string(FakePort(sim::SimRole::kOss)) + " 127.0.0.3 10.0.0.2",
                                      "m11 " + std::to_string(FakePort(sim::SimRole::kMds)) + "  10.0.0.3",
                                      "m12 0  10.0.0.4", "m1 " + std::to_string(FakePort(sim::SimRole::kMgr)) + "  "}));
}

// The S3 lines seed the tables, which then answer from them; a node may
// carry an address of its own.
TEST(SimClusterFileTest, S3LinesSeedTheTables) {
  const char text[] = R"(node client 31 c31 - 127.0.0.2
bucket 1 alpha http://127.0.0.1:9000
bucket 2 beta https://s3.example:443 AK SK eu-1
tiering 4 /data/hot 1 2 3600 01:00,13:30 1048576:600
tiering 5 /data/cold 2 - 60 - -
link 6 /data/link 1 -
link 7 /data/out - 2
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  EXPECT_EQ(desc->nodes[0].address, "127.0.0.2");
  EXPECT_EQ(desc->nodes[0].tcp_port, 0);
  ASSERT_EQ(desc->buckets.size(), 2u);
  // The URL is taken apart: its scheme goes into protocol, and host keeps the name with the port.
  // The key, secret and region are optional, but a key without its secret is refused below.
  EXPECT_EQ(desc->buckets[0].host, "127.0.0.1:9000");
  EXPECT_EQ(desc->buckets[0].protocol, S3BucketCfg::kHttp);
  EXPECT_EQ(desc->buckets[0].uri, S3BucketCfg::kPathStyle);
  EXPECT_EQ(desc->buckets[1].protocol, S3BucketCfg::kHttps);
  EXPECT_EQ(desc->buckets[1].access, "AK");
  EXPECT_EQ(desc->buckets[1].secret, "SK");
  EXPECT_EQ(desc->buckets[1].region, "eu-1");
  ASSERT_EQ(desc->tierings.size(), 2u);
  // The first bucket of a tiering line is the main one and the second the backup. A "-" there is
  // stored as 0, which cannot be confused with a real bucket because a bucket line with id 0 is
  // refused.
  EXPECT_EQ(desc->tierings[0].buckets.backup_bucket_id, 2u);
  EXPECT_EQ(desc->tierings[0].cold, 3600);
  EXPECT_EQ(desc->tierings[0].timer, "01:00,13:30");
  EXPECT_EQ(desc->tierings[0].policy, "1048576:600");
  EXPECT_EQ(desc->tierings[1].buckets.backup_bucket_id, 0u);
  EXPECT_EQ(desc->tierings[1].timer, "");
  ASSERT_EQ(desc->links.size(), 2u);
  // The two bucket fields of a link line are import and export in that order. Link 6 has only the
  // first and link 7 only the second, so a swap would show.
  EXPECT_EQ(desc->links[0].import_cfg.bucket_id, 1u);
  EXPECT_EQ(desc->links[1].export_cfg.bucket_id, 2u);

  sim::SimClusterState state;
  state.Set(*desc);
  // Set hands the parsed records to the tables, and from here on the answers are read from those
  // and no longer from the description.
  EXPECT_EQ(state.tiering().Buckets().size(), 2u);
  EXPECT_EQ(state.tiering().Tierings().at(5).path, "/data/cold");
  EXPECT_EQ(state.links().Link(7)->root_dir, "/data/out");
  EXPECT_EQ(state.links().S3LinkCfgs().size(), 2u);

  const char* const bad[] = {
      "bucket 0 z http://h:1",          // id 0
      "bucket 1 z http://h:1",          // id taken
      "bucket 3 z http://",             // no host
      "bucket 3 z h:1 AK",              // a key without its secret
      "tiering 8000 /t 1 - 1 - -",      // id not below 8000
      "tiering 4 t 1 - 1 - -",          // relative path
      "tiering 4 /t 9 - 1 - -",         // unknown bucket
      "tiering 4 /t 1 9 1 - -",         // unknown backup bucket
      "tiering 4 /t 1 - x - -",         // cold time
      "tiering 4 /t 1 - 1 -",           // a field short
      "link 0 /l 1 -",                  // id 0
      "link 6 /l 9 -",                  // unknown bucket
      "link 6 l 1 -",                   // relative root
      "node client 31 c31 - 127.0.0.x",  // bad address
      "bucket-down 9 h:1",              // unknown bucket
      "bucket-down 1 ,",                // no endpoint
      "bucket-down 1",                  // a field short
  };
  for (const char* line : bad) {
    // Bucket 1 is the only one defined ahead of each bad line. It makes the second use of id 1 a
    // duplicate and leaves 9 as an unknown bucket.
    std::string text_with = std::string("bucket 1 b http://h:1\n") + line + "\n";
    EXPECT_FALSE(sim::ParseClusterDesc(text_with, FakePort, &error)) << line;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
  // Down endpoints reach the bucket answers, in order and once each.
  auto down = sim::ParseClusterDesc("bucket 1 b http://h:1\nbucket-down 1 g:2,,h:1,g:2\n", FakePort, &error);
  ASSERT_TRUE(down) << error;
  // The list is "g:2,,h:1,g:2": the empty item is skipped and the set keeps the repeated one once.
  // A list of nothing but a comma has no endpoint left and is refused above.
  EXPECT_EQ(down->down_endpoints.at(1), (std::set<std::string>{"g:2", "h:1"}));
  const char* const repeated[] = {"tiering 4 /t 1 - 1 - -\ntiering 4 /u 1 - 1 - -",
                                  "tiering 4 /t 1 - 1 - -\ntiering 5 /t 1 - 1 - -", "link 6 /l 1 -\nlink 6 /m 1 -"};
  for (const char* lines : repeated) {
    std::string text_with = std::string("bucket 1 b http://h:1\n") + lines + "\n";
    EXPECT_FALSE(sim::ParseClusterDesc(text_with, FakePort, &error)) << lines;
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
  }
}

// A link's state and runs: its current run record and past runs by kind.
TEST(SimClusterFileTest, LinkStateAndRunLines) {
  const char text[] = R"(bucket 1 alpha http://127.0.0.1:9000
link 6 /data/link 1 - state=2
link 8 /data/sub 1 - subscribe=3:a/b/ state=6
link 9 /data/all 1 - subscribe=5
link-run 6 current 2 2026-01-02T03:04:05 -- 30
link-run 6 import 3 2026-01-01T00:00:00 2026-01-01T01:00:00 10 9 1
link-run 6 export 6 2026-01-01T02:00:00 2026-01-01T03:00:00 4
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->links.size(), 3u);
  // The options behind a link's buckets are name=value pairs. Without subscribe= the server type
  // is 0, which stands for no subscription, and that is why subscribe=0 is refused as a setting.
  EXPECT_EQ(desc->links[0].state, 2);
  EXPECT_EQ(desc->links[0].subscribe_cfg.server_type, 0);
  EXPECT_EQ(desc->links[1].state, 6);
  EXPECT_EQ(desc->links[1].subscribe_cfg.server_type, 3);
  // The first colon ends the server type and the rest is the prefix, slashes included. With no
  // colon, as in subscribe=5, the prefix is empty and the link counts as subscribed all the same.
  EXPECT_EQ(desc->links[1].subscribe_cfg.prefix, "a/b/");
  EXPECT_EQ(desc->links[1].subscribe_cfg.subscribe_state, s3link::SubscribeConfig::kSubscribed);
  EXPECT_EQ(desc->links[2].subscribe_cfg.server_type, 5);
  EXPECT_EQ(desc->links[2].subscribe_cfg.prefix, "");
  // Spaces separate the fields of a line, so a time is written with a T, which becomes a space in
  // the record. The "--" of a run without an end is kept as it stands.
  EXPECT_EQ(desc->links[0].history.start_time, "2026-01-02 03:04:05");
  EXPECT_EQ(desc->links[0].history.end_time, "--");
  EXPECT_EQ(desc->links[0].history.total, 30u);
  sim::SimClusterState state;
  state.Set(*desc);
  // The flag picks the kind of run: true gives the imports and false the exports. The current run
  // is kept in the link's history record and is not counted in either.
  ASSERT_EQ(state.links().Runs(6, true).size(), 1u);
  EXPECT_EQ(state.links().Runs(6, true)[0].end_time, "2026-01-01 01:00:00");
  // Behind the total come the successes and the failures, here 10, 9 and 1. They are given
  // together or left out together, as on the export line, and one without the other is refused.
  EXPECT_EQ(state.links().Runs(6, true)[0].data_success, 9u);
  EXPECT_EQ(state.links().Runs(6, true)[0].data_failed, 1u);
  EXPECT_EQ(state.links().Runs(6, false).size(), 1u);

  const char* const bad[] = {
      "link 6 /l 1 - state=x",                        // state
      "link 6 /l 1 - stat=2",                         // not a state
      "link 6 /l 1 - subscribe=0:a",                  // no server type
      "link 6 /l 1 - subscribe=x",                    // not a number
      "link 6 /l 1 - state=1 subscribe=3 state=2 x",  // too many
      "link-run 7 current 2 a -- 3",                  // unknown link
      "link-run 6 other 2 a -- 3",                    // kind
      "link-run 6 import 2 a -- x",                   // total
      "link-run 6 import 2 a -- 3 1",                 // success without failures
  };
  for (const char* line : bad) {
    // A bad link-run line needs a good link 6 ahead of it, or it would be refused for the unknown
    // link and not for its own mistake. A bad link line is itself the one that makes link 6, so
    // nothing is added there.
    const bool link_line = std::string(line).rfind("link 6", 0) == 0;
    std::string text_with = std::string("bucket 1 b http://h:1\n") + (link_line ? "" : "link 6 /l 1 -\n") + line + "\n";
    EXPECT_FALSE(sim::ParseClusterDesc(text_with, FakePort, &error)) << line;
  }
}

// A link's working agent, and the agent that links starting a job go to.
TEST(SimClusterFileTest, LinkAgentLines) {
  const char text[] = R"(bucket 1 alpha http://127.0.0.1:9000
link 6 /data/link 1 - state=2 agent=12
link 7 /data/out 1 - agent=13 state=5
link 8 /data/new 1 -
link-agent 12
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->links.size(), 3u);
  EXPECT_EQ(desc->links[0].working_agent, 12u);
  // This link gives agent before state, the other way round from link 6, and both are read:
  // options have no fixed order.
  EXPECT_EQ(desc->links[1].working_agent, 13u);
  EXPECT_EQ(desc->links[1].state, 5);
  // 0 means that no agent works on the link, so agent=0 is refused below as a value. The
  // link-agent line sets a separate figure for the whole description and does not fill in this
  // field.
  EXPECT_EQ(desc->links[2].working_agent, 0u);
  EXPECT_EQ(desc->link_agent, 12u);
  for (const char* line : {"link 6 /l 1 - agent=0", "link 6 /l 1 - agent=x", "link 6 /l 1 - state=2 agent=3 x",
                           "link-agent 0", "link-agent", "link-agent 3 4"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(std::string("bucket 1 b http://h:1\n") + line + "\n", FakePort, &error))
        << line;
  }
}

// A tiering's bucket state and health, and what the tiering table reports
// of its progress: run records, level counts and recovery records.
TEST(SimClusterFileTest, TieringStateAndProgressLines) {
  const char text[] = R"(bucket 1 alpha http://127.0.0.1:9000
bucket 2 beta http://127.0.0.1:9000
tiering 4 /t4 1 2 600 01:00 - state=2 health=1
tiering 5 /t5 1 - 600 01:00 -
tiering-run 4 current 1 1700000000 0 10 6 2 1 1
tiering-run 4 history 3 1700000000 1700000010 20
tiering-level 4 local 1048576 300 2
tiering-level 4 s3 0 100 7
tiering-recover 4 full 2 1700000000 1700000010 9 1 7
)";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, FakePort, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->tierings.size(), 2u);
  EXPECT_EQ(desc->tierings[0].buckets.bucket_state, 2);
  EXPECT_EQ(desc->tierings[0].buckets.sync_state, 1);
  // Up and clean unless the line says otherwise.
  EXPECT_EQ(desc->tierings[1].buckets.bucket_state, S3BucketInfo::kUp);
  EXPECT_EQ(desc->tierings[1].buckets.sync_state, S3BucketInfo::kClean);

  ASSERT_EQ(desc->tiering_runs.size(), 2u);
  const sim::SimTieringRun& current = desc->tiering_runs[0];
  // The word of the line becomes a number: 1 for current, 2 for history.
  EXPECT_EQ(current.op, 1u);
  EXPECT_EQ(current.run.tiering_id, 4u);
  EXPECT_EQ(current.run.status, 1);
  EXPECT_EQ(current.run.start_time, 1700000000);
  EXPECT_EQ(current.run.end_time, 0);
  EXPECT_EQ(current.run.total, 10u);
  EXPECT_EQ(current.run.success, 6u);
  EXPECT_EQ(current.run.failed, 2u);
  EXPECT_EQ(current.run.noent, 1u);
  EXPECT_EQ(current.run.beused, 1u);
  EXPECT_EQ(desc->tiering_runs[1].op, 2u);
  // The history line stops after the total of 20, which leaves the other counts at 0. A line that
  // gives only some of the four is refused.
  EXPECT_EQ(desc->tiering_runs[1].run.success, 0u);

  const sim::SimFileStats& levels = desc->tiering_levels[4];
  ASSERT_EQ(levels.local.size(), 1u);
  // The numbers of a level are file size, cold time and number of files. The word local or s3
  // picks the list, and both lists belong to one record of the tiering.
  EXPECT_EQ(levels.local[0].file_size, 1048576u);
  EXPECT_EQ(levels.local[0].cold_time, 300u);
  EXPECT_EQ(levels.local[0].file_num, 2u);
  ASSERT_EQ(levels.s3.size(), 1u);
  EXPECT_EQ(levels.s3[0].file_num, 7u);

  ASSERT_EQ(desc->tiering_recovers.size(), 1u);
  const S3TieringResyncInfo& recover = desc->tiering_recovers[0];
  EXPECT_TRUE(recover.full_recover);
  EXPECT_EQ(recover.status, 2u);
  EXPECT_EQ(recover.end_time, 1700000010);
  // The order differs from tiering-run: here the errors come before the successes, so "9 1 7" is 9
  // in all, 1 failed and 7 done. The sum is not 9, and the parser takes the figures as they are
  // given.
  EXPECT_EQ(recover.total_work, 9u);
  EXPECT_EQ(recover.error_work, 1u);
  EXPECT_EQ(recover.success_work, 7u);

  const char* const bad[] = {
      "tiering 4 /t 1 - 600 01:00 - state=x",           // state
      "tiering 4 /t 1 - 600 01:00 - colour=1",          // not a state or health
      "tiering 4 /t 1 - 600 01:00 - state=1 health=1 x",  // too many fields
      "tiering-run 4 next 1 0 0 10",                    // kind
      "tiering-run 4 current 1 0 0 10 6",               // some counts only
      "tiering-run 4 current 1 -5 0 10",                // time
      "tiering-level 4 remote 0 100 7",                 // where
      "tiering-level 4 local 0 100",                    // count missing
      "tiering-recover 4 half 0 0 0 1 1 1",             // type
      "tiering-recover 4 full 0 0 0 1 1",               // success missing
  };
  for (const char* line : bad) {
    std::string text_with = std::string("bucket 1 b http://h:1\n") + line + "\n";
    EXPECT_FALSE(sim::ParseClusterDesc(text_with, FakePort, &error)) << line;
  }
}

TEST(SimClusterFileTest, WatcherAppliesChangesAndKeepsTheLastGoodVersion) {
  TempDir dir;
  std::string path = dir.Write("cluster.txt", "node mds 11 a\nnode mds 12 b\n");
  sim::SimClusterState state;
  // The watcher's thread adds to this while the test reads it, so it has to be atomic. It is
  // declared ahead of the watcher because locals are destroyed in reverse order, and the callback
  // must not outlive the counter it refers to.
  std::atomic<int> polls{0};
  sim::SimClusterFileWatcher watcher(path, state, FakePort, [&polls] { ++polls; });
  // No wait comes before this check: the constructor has already read the file and put it into the
  // state.
  EXPECT_EQ(state.Get().nodes.size(), 2u);

  // The watcher's thread polls every kPoll; under load a poll can come
  // seconds late, so the waits take the tests' shared limit.
  auto wait_for = [&](size_t count) {
    return WaitUntil([&] { return state.Get().nodes.size() == count; }, kStartLimit, std::chrono::milliseconds(20));
  };
  // Replaced as a whole, as a test changing the description does.
  std::string next = dir.Write("next.txt", "node mds 11 a\n");
  // A rename within one directory swaps the file in a single step, so a poll reads either the old
  // text or the new one. Writing into the watched file directly could let a poll see half a
  // description.
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_TRUE(wait_for(1));

  next = dir.Write("next.txt", "node mds\n");
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  // Of the polls that end from here on, the second began after the rename:
  // it read the bad text.
  const int before = polls.load();
  ASSERT_TRUE(WaitUntil([&] { return polls.load() >= before + 2; }, kStartLimit));
  EXPECT_EQ(state.Get().nodes.size(), 1u) << "a bad version changes nothing";
  watcher.Stop();
  EXPECT_GT(polls.load(), 0);

  sim::SimClusterState other;
  // A file that cannot be read at the start is an error for the caller, unlike a bad version that
  // turns up later, which is passed over while the last good one stays in force.
  EXPECT_THROW(sim::SimClusterFileWatcher(dir.File("missing.txt"), other, FakePort), std::runtime_error);
}

}  // namespace

namespace {

// Connects to `ip`:`port` (within a second) and sends one mirror ping;
// whether it connected, whether the connect ran out of time rather than
// being refused, and whether an answer came within `wait_ms`.
struct PingOutcome {
  bool connected = false;
  bool timed_out = false;
  bool answered = false;
};

PingOutcome PingAt(const char* ip, uint16_t port, int wait_ms) {
  PingOutcome out;
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
  IpAddr addr;
  // An address that cannot be parsed leaves all three flags false, which looks just like a refused
  // connect, so a caller has to pass a valid one.
  if (!SocketTk::IpstrToAddr(ip, &addr)) return out;
  s.set_conn_timeout_ms(1000);
  try {
    s.Connect(addr, port);
    out.connected = true;
    MirrorPingMsg ping;
    std::vector<char> frame = MsgLib::CreateMsgBuf(ping);
    s.Send(frame.data(), frame.size(), 0);
    // Only the arrival of data is checked; the answer is neither read nor decoded.
    out.answered = s.WaitForIncomingData(wait_ms);
  } catch (const SocketException& e) {
    // The catch takes the base class, so a connect that ran out of time is told from a refused one
    // by the start of the message. If that wording changes in the socket code, timed_out stays
    // false and the "unanswered" steps below fail.
    out.timed_out = std::string(e.what()).rfind("Timeout(", 0) == 0;
  }
  return out;
}

}  // namespace

TEST(SimClusterFileTest, NicLinesGiveANodeItsAddressesAndHowEachIsServed) {
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  state.Install(cluster);
  // A real listener is needed because the node's other addresses are served on the same port;
  // AddressesOf gives this number back for the first of them.
  const uint16_t oss = cluster.Listen(sim::SimRole::kOss);
  // Builds the same node each time with only the mode of its first NIC changed, so a difference
  // between two steps can come from nothing else.
  auto desc_with = [&](const char* mode) {
    std::string text = std::string("node oss 21 oss21 oss\n") + "nic 21 127.0.0.2 tcp up " + mode + "\n" +
                       "nic 21 10.9.0.1 rdma down\n" + "nic 21 127.0.0.1 tcp up\n";
    std::string error;
    auto desc = sim::ParseClusterDesc(text, [&](sim::SimRole) { return oss; }, &error);
    EXPECT_TRUE(desc) << error;
    // ASSERT macros cannot be used in a function that returns a value, so a failed parse gives an
    // empty description, and the node count asserted after the call stops the test.
    return desc ? *desc : sim::SimClusterDesc{};
  };
  sim::SimClusterDesc desc = desc_with("listen");
  ASSERT_EQ(desc.nodes.size(), 1u);
  ASSERT_EQ(desc.nodes[0].nics.size(), 3u);
  EXPECT_EQ(desc.nodes[0].nics[1].type, NICADDRTYPE_RDMA);
  EXPECT_EQ(desc.nodes[0].nics[1].state, 1u);
  std::vector<sim::SimAddress> addresses = sim::AddressesOf(desc);
  ASSERT_EQ(addresses.size(), 2u) << "the TCP addresses; 127.0.0.1 is the role's own";
  EXPECT_EQ(addresses[0].ip, "127.0.0.2");
  EXPECT_EQ(addresses[0].port, oss);

  // What a peer sees in each mode: "listen" connects and answers, "refuse" turns the connect down
  // at once, "silent" connects but sends nothing, and "unanswered" lets the connect run out of
  // time. The steps share one state, so each also tests the change from the one before. Setting
  // "unanswered" twice must leave it in force, and the last step must bring the service back.
  struct Step {
    const char* mode;
    bool connected;
    bool timed_out;
    bool answered;
  } steps[] = {{"listen", true, false, true},      {"refuse", false, false, false},
               {"silent", true, false, false},     {"unanswered", false, true, false},
               {"unanswered", false, true, false}, {"listen", true, false, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.mode);
    // The ping follows without a wait, so the new mode has to be in force by the time Set returns.
    state.Set(desc_with(step.mode));
    // An expected answer gets up to 5000 ms, which costs nothing when it comes early. Where none
    // is expected 300 ms is enough, and only "silent" spends it, because the other modes fail in
    // the connect, which has its own limit of a second.
    PingOutcome out = PingAt("127.0.0.2", oss, step.answered ? 5000 : 300);
    EXPECT_EQ(out.connected, step.connected);
    EXPECT_EQ(out.timed_out, step.timed_out);
    EXPECT_EQ(out.answered, step.answered);
  }

  std::string error;
  for (const char* bad : {"nic 21 127.0.0.2 tcp up\n", "node oss 21 oss21 oss\nnic 21 127.0.0.2 udp up\n",
                          "node oss 21 oss21 oss\nnic 21 127.0.0.2 tcp sleepy\n",
                          "node oss 21 oss21 oss\nnic 21 127.0.0.2 tcp up loud\n"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(bad, {}, &error)) << bad;
  }
}
