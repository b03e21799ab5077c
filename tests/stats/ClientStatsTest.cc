// The client-statistics store: what a page adds to the per-client and the
// per-node snapshots, the pages it refuses and the messages it logs, and the
// difference between two poll cycles as servers keep, join and leave.
#include "stats/ClientStats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StatsTestSupport.h"
#include "common/toolkit/LogCapture.h"
#include "stats/ClientStatsDiff.h"

namespace client_stats_test {
namespace {

using statstest::Client;
using statstest::Feed;
using statstest::MakePage;
using statstest::Page;

// Feeds hand-built pages into a ClientStats store and checks what lands in its per-client sum and
// its per-node maps, then compares whole poll cycles. ParseNodeToClientStats takes one page at a
// time, and the first page taken of a server fixes N, the counters per client, until SetFirstPage
// lets the next server bring another. CurrentToOld moves the current snapshots to the previous
// ones, and CalcStatsDiff turns the pair into the list that CopyDiffList returns. The cycle tests
// go through RunCycle, which keeps these calls in their order. Expected log lines are searched for
// in a LogCapture that must exist before the page is fed.
const RequestorSettings kSettings{NODETYPE_Meta, 10, false};

const ClientKey kA{"10.0.0.1", "cidr1", "ua"};
const ClientKey kB{"10.0.0.2", "cidr1", "ub"};

Client Of(const ClientKey& key, CounterVec counters) { return Client{key.address, key.cidr, key.uuid, counters}; }

// A missing client comes back as an empty vector, so a failed lookup shows up as a mismatch
// instead of a crash. Where absence itself is the point, the tests ask count() on the map.
CounterVec At(const PerClientStats& map, const ClientKey& key) {
  auto it = map.find(key);
  return it == map.end() ? CounterVec{} : it->second;
}

TEST(ClientStatsTest, ShortOrEmptyPagesAreRefusedAndStoreNothing) {
  LogCapture log;
  const std::vector<std::string> one{"10.0.0.1"};
  // These pages have 0, 1 and 2 words: braces list values, so CounterVec{2} is one word holding 2,
  // not two words.
  for (const CounterVec& v : {CounterVec{}, CounterVec{2}, CounterVec{2, 0}}) {
    SCOPED_TRACE(v.size());
    ClientStats stats(kSettings);
    EXPECT_FALSE(stats.ParseNodeToClientStats("1", v, one, one, one));
    EXPECT_TRUE(stats.current_per_client().empty());
    EXPECT_TRUE(stats.current_per_node().empty());
    EXPECT_TRUE(stats.first_page()) << "a refused first page does not fix N";
  }
  // The capture spans the whole loop, so a count of 1 means that just one of the three refused
  // pages logs this text.
  EXPECT_EQ(log.Find("INFO", "Stats vector is empty").size(), 1u);
}

TEST(ClientStatsTest, PagesOfOneServerMustRepeatItsN) {
  LogCapture log;
  ClientStats stats(kSettings);
  Page first = MakePage(2, {Of(kA, {1, 2})}, 1);
  // The pages go to the parser directly here because the test itself decides when SetFirstPage is
  // called between them.
  ASSERT_TRUE(stats.ParseNodeToClientStats("1", first.v, first.addresses, first.cidrs, first.uuids));
  EXPECT_EQ(stats.more_data(), 1);
  EXPECT_EQ(stats.continuation_address(), kA.address);
  EXPECT_EQ(stats.continuation_cidr(), kA.cidr);

  Page other_n = MakePage(3, {Of(kB, {1, 2, 3})});
  EXPECT_FALSE(stats.ParseNodeToClientStats("1", other_n.v, other_n.addresses, other_n.cidrs, other_n.uuids));
  EXPECT_EQ(log.Find("WARN", "Mismatched num ops per ip old=2 new=3").size(), 1u);
  EXPECT_FALSE(stats.current_per_client().count(kB)) << "nothing of a refused page is taken";
  // The refused page carries 0 in this word, as the accepted feed of the same page shows below, so
  // the 1 must still be that of the first page.
  EXPECT_EQ(stats.more_data(), 1) << "nor its more-pages word";

  // The next server may carry any N.
  stats.SetFirstPage();
  EXPECT_TRUE(Feed(stats, "2", other_n));
  EXPECT_EQ(At(stats.current_per_client(), kB), (CounterVec{1, 2, 3}));
  EXPECT_EQ(stats.more_data(), 0);
}

TEST(ClientStatsTest, ServersAreSummedPerClientAndKeptApartPerNode) {
  ClientStats stats(kSettings);
  // The three servers bring N = 2, 1 and 3 in turn. That works because the rule of one N holds
  // within a server, not across servers.
  ASSERT_TRUE(Feed(stats, "1", MakePage(2, {Of(kA, {1, 10}), Of(kB, {5, 5})})));
  // Server 2 reports fewer counters: they add into the first positions.
  ASSERT_TRUE(Feed(stats, "2", MakePage(1, {Of(kA, {100})})));
  // Server 3 reports more: the client's vector grows to the longest N.
  ASSERT_TRUE(Feed(stats, "3", MakePage(3, {Of(kA, {1000, 1000, 7})})));

  // Position by position: 1 + 100 + 1000 = 1101, 10 + 1000 = 1010, and 7 from server 3 alone.
  EXPECT_EQ(At(stats.current_per_client(), kA), (CounterVec{1101, 1010, 7}));
  EXPECT_EQ(At(stats.current_per_client(), kB), (CounterVec{5, 5}));
  ASSERT_EQ(stats.current_per_node().size(), 3u);
  // Each node keeps the vector as its server sent it: lengths 2, 1 and 3, with no padding to the
  // longest.
  EXPECT_EQ(At(stats.current_per_node().at("1"), kA), (CounterVec{1, 10}));
  EXPECT_EQ(At(stats.current_per_node().at("2"), kA), (CounterVec{100}));
  EXPECT_EQ(At(stats.current_per_node().at("3"), kA), (CounterVec{1000, 1000, 7}));
}

TEST(ClientStatsTest, FurtherPagesOfAServerJoinItsClientMap) {
  ClientStats stats(kSettings);
  Page first = MakePage(1, {Of(kA, {1})}, 1);
  Page second = MakePage(1, {Of(kB, {2})});
  ASSERT_TRUE(stats.ParseNodeToClientStats("7", first.v, first.addresses, first.cidrs, first.uuids));
  // No SetFirstPage comes between the two pages, so this one must carry N = 1 like the first. Its
  // client is added to the entry of node 7 and does not replace it.
  ASSERT_TRUE(stats.ParseNodeToClientStats("7", second.v, second.addresses, second.cidrs, second.uuids));
  const PerClientStats& node = stats.current_per_node().at("7");
  EXPECT_EQ(node.size(), 2u);
  EXPECT_EQ(At(node, kB), CounterVec{2});
}

TEST(ClientStatsTest, ClientTwiceInOneServerIsAddedPerClientAndRefusedPerNode) {
  LogCapture log;
  ClientStats stats(kSettings);
  const ClientKey c{"10.0.0.3", "cidr1", "uc"};
  // The client c stands behind the repeated kA on purpose: whether it is stored tells if a walk
  // went on after the duplicate.
  ASSERT_TRUE(Feed(stats, "1", MakePage(1, {Of(kA, {1}), Of(kA, {2}), Of(c, {4})})));
  // The per-client walk adds both records, 1 + 2 = 3, and goes on to c. The per-node walk keeps
  // the first value, 1, and stops there, so after a duplicate the two snapshots disagree.
  EXPECT_EQ(At(stats.current_per_client(), kA), CounterVec{3});
  EXPECT_EQ(At(stats.current_per_client(), c), CounterVec{4});
  const PerClientStats& node = stats.current_per_node().at("1");
  EXPECT_EQ(At(node, kA), CounterVec{1});
  EXPECT_FALSE(node.count(c)) << "the per-node walk ends at the duplicate";
  EXPECT_EQ(log.Find("ERR", "Found ip existing in map node=1 ip=10.0.0.1 cidr=cidr1 uuid=ua").size(), 1u);
}

TEST(ClientStatsTest, OtherLayoutVersionIsReportedAndStillTaken) {
  LogCapture log;
  ClientStats stats(kSettings);
  // Only the low 32 bits of the version word count.
  EXPECT_TRUE(Feed(stats, "1", MakePage(1, {Of(kA, {9})}, 0, (uint64_t{5} << 32) | 2)));
  // The word is 5 in the high half and 2 in the low half; the message shows 2, so the high half is
  // cut off before the comparison.
  EXPECT_EQ(log.Find("INFO", "Mismatched layout versions got=2 expect=1").size(), 1u);
  EXPECT_EQ(At(stats.current_per_client(), kA), CounterVec{9});
  // Without this the mismatch line of server 1 would still be found by the last check.
  log.Clear();
  EXPECT_TRUE(Feed(stats, "2", MakePage(1, {Of(kB, {9})}, 0, (uint64_t{5} << 32) | 1)));
  EXPECT_TRUE(log.Find("INFO", "Mismatched layout versions").empty());
}

// One page built by hand: whole_blocks * n + extra_values counter words behind the header, and
// listed_clients names. A client is stored when it has both a name and a full block, so stored is
// the smaller of whole_blocks and listed_clients: 2 blocks for 5 names give 2, and 3 blocks for 1
// name give 1.
struct ShapeCase {
  const char* name;
  uint64_t n;
  size_t whole_blocks;
  size_t extra_values;
  size_t listed_clients;
  // True where counter words remain behind the last stored client, be it a partial block or a
  // block without a name. Surplus names alone give no warning.
  bool warned;
  size_t stored;
};

TEST(ClientStatsTest, PageShapesTable) {
  const ShapeCase cases[] = {
      {"exact blocks", 2, 3, 0, 3, false, 3},
      {"a partial block after the last whole one", 3, 2, 2, 2, true, 2},
      {"more listed clients than blocks", 2, 2, 0, 5, false, 2},
      {"more blocks than listed clients", 2, 3, 0, 1, true, 1},
      {"header only", 2, 0, 0, 1, false, 0},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ClientStats stats(kSettings);
    // With no clients MakePage leaves the counters and the lists empty, so the loops below can
    // make them disagree.
    Page page = MakePage(c.n, {});
    // For the partial block row this writes 2 * 3 + 2 = 8 words: two blocks of three and two words
    // left over.
    for (size_t i = 0; i < c.whole_blocks * c.n + c.extra_values; ++i) page.v.push_back(i + 1);
    for (size_t i = 0; i < c.listed_clients; ++i) {
      page.addresses.push_back("10.1.0." + std::to_string(i));
      page.cidrs.push_back("cidr1");
      page.uuids.push_back("u" + std::to_string(i));
    }
    EXPECT_TRUE(Feed(stats, "1", page));
    EXPECT_EQ(stats.current_per_client().size(), c.stored);
    // A page that stores nothing leaves no entry for the node, so at("1") must not be reached in
    // that case.
    const size_t per_node = stats.current_per_node().empty() ? 0 : stats.current_per_node().at("1").size();
    EXPECT_EQ(per_node, c.stored);
    // The page gives one such line at most, although two snapshots are filled from it.
    EXPECT_EQ(log.Find("WARN", "Unexpected iterator pos=").size(), c.warned ? 1u : 0u);
    const size_t eof_warnings = log.Find("WARN", "Unexpected eof curr_pos=").size();
    // A page without a single block fails in the per-node snapshot first.
    if (c.stored > 0) {
      EXPECT_EQ(eof_warnings, c.warned ? 1u : 0u);
    }
  }
}

TEST(ClientStatsTest, PagesWithoutClientListsStoreNothing) {
  LogCapture log;
  struct ListCase {
    const char* name;
    bool with_cidrs;
    bool with_uuids;
  };
  const ListCase cases[] = {{"no CIDRs", false, true}, {"no uuids", true, false}};
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture outlives the loop, so it is emptied to make the count of 1 below belong to this
    // case.
    log.Clear();
    ClientStats stats(kSettings);
    Page page = MakePage(1, {Of(kA, {4})});
    // One missing list is enough: the addresses stay in the page, yet the store treats its client
    // list as empty and says so in the warning.
    if (!c.with_cidrs) page.cidrs.clear();
    if (!c.with_uuids) page.uuids.clear();
    EXPECT_TRUE(Feed(stats, "4", page)) << "the page itself is taken";
    EXPECT_TRUE(stats.current_per_client().empty());
    EXPECT_TRUE(stats.current_per_node().empty());
    EXPECT_EQ(log.Find("WARN", "The ip list is empty id=4").size(), 1u);
  }
}

TEST(ClientStatsTest, HugeCounterCountIsRefusedWithoutReadingPastThePage) {
  ClientStats stats(kSettings);
  // N is 2^64 - 4, so a block end worked out as start + N wraps round: with a start of 4 it would
  // be 0 and seem to lie inside the page. The call still returns true, but no client is stored.
  Page page = MakePage(UINT64_MAX - 3, {Of(kA, {1, 2, 3})});
  EXPECT_TRUE(Feed(stats, "1", page));
  EXPECT_TRUE(stats.current_per_client().empty());
  EXPECT_TRUE(stats.current_per_node().empty());
}

TEST(ClientStatsTest, CurrentToOldMovesTheCycle) {
  ClientStats stats(kSettings);
  ASSERT_TRUE(Feed(stats, "1", MakePage(1, {Of(kA, {1})})));
  stats.CurrentToOld();
  EXPECT_TRUE(stats.current_per_client().empty());
  EXPECT_TRUE(stats.current_per_node().empty());
  EXPECT_EQ(At(stats.previous_per_client(), kA), CounterVec{1});
  EXPECT_EQ(stats.previous_per_node().count("1"), 1u);
  // Nothing was fed since the last move, so an empty snapshot replaces the previous one. The old
  // data is dropped, not merged.
  stats.CurrentToOld();
  EXPECT_TRUE(stats.previous_per_client().empty());
  EXPECT_TRUE(stats.previous_per_node().empty());
}

// One poll cycle: each server's clients.
using Cycle = std::vector<std::pair<std::string, std::vector<Client>>>;

// Runs one poll cycle. CurrentToOld has to come first, so that the last cycle becomes the
// baseline, and CalcStatsDiff last, once each server has been fed. Two calls on one store
// therefore leave the difference between the two cycles.
void RunCycle(ClientStats& stats, const Cycle& cycle) {
  stats.CurrentToOld();
  for (const auto& [node, clients] : cycle) {
    // N is taken from the first client, so the clients of one server in a Cycle need counter
    // vectors of equal length.
    const uint64_t n = clients.empty() ? 0 : clients.front().counters.size();
    // A failed ASSERT leaves this helper but not the test that called it, and the difference is
    // then not worked out.
    ASSERT_TRUE(Feed(stats, node, MakePage(n, clients)));
  }
  stats.CalcStatsDiff();
}

struct DiffCase {
  const char* name;
  Cycle before;
  Cycle now;
  // The difference of client kA; empty: kA is left out.
  CounterVec expected;
};

// Growth counts for servers seen in both cycles. When server 2 is replaced by 3, the totals go
// from 140 to 175, yet the result is 105 - 100 = 5: the 40 that left and the 70 that came are kept
// out. Had the plain totals been compared, a joining server would look like a burst of work. A
// shrunken vector is filled up with zeros, and a fall gives 0, so six old counters against four
// new ones give 1, 2, 3, 4, 0, 0.
TEST(ClientStatsTest, DifferenceTable) {
  const DiffCase cases[] = {
      {"growth on a server present in both cycles", {{"1", {Of(kA, {100, 7})}}}, {{"1", {Of(kA, {130, 9})}}}, {30, 2}},
      {"a server joins", {{"1", {Of(kA, {100})}}}, {{"1", {Of(kA, {110})}}, {"2", {Of(kA, {50})}}}, {10}},
      {"a server leaves", {{"1", {Of(kA, {100})}}, {"2", {Of(kA, {40})}}}, {{"1", {Of(kA, {110})}}}, {10}},
      {"a server is replaced",
       {{"1", {Of(kA, {100})}}, {"2", {Of(kA, {40})}}},
       {{"1", {Of(kA, {105})}}, {"3", {Of(kA, {70})}}},
       {5}},
      {"a counter that went down is 0, not wrapped", {{"1", {Of(kA, {100, 5})}}}, {{"1", {Of(kA, {90, 6})}}}, {0, 1}},
      {"a client the previous cycle did not see", {{"1", {Of(kB, {1})}}}, {{"1", {Of(kA, {500, 3})}}}, {0, 0}},
      {"fewer counters than before", {{"1", {Of(kA, {1, 1, 1, 1, 1, 1})}}}, {{"1", {Of(kA, {2, 3, 4, 5})}}},
       {1, 2, 3, 4, 0, 0}},
      {"a joining server with a shorter vector leaves the client out",
       {{"1", {Of(kA, {1, 1})}}},
       {{"1", {Of(kA, {2, 2})}}, {"2", {Of(kA, {5})}}},
       {}},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientStats stats(kSettings);
    RunCycle(stats, c.before);
    RunCycle(stats, c.now);
    // Stays empty when the list has no entry for kA, which is how a row with an empty expectation
    // passes.
    CounterVec got;
    for (const ClientStatsEntry& e : stats.CopyDiffList())
      if (e.address == kA.address && e.uuid == kA.uuid) got = e.counters;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ClientStatsTest, FirstCycleIsAllZerosAndLengthsLast) {
  ClientStats stats(kSettings);
  RunCycle(stats, {{"1", {Of(kA, {5, 6}), Of(kB, {7, 7})}}, {"2", {Of(kA, {1, 1})}}});
  ClientStatsDiffList list = stats.CopyDiffList();
  ASSERT_EQ(list.size(), 2u);
  // Without a previous cycle there is no growth to report, so kA gives two zeros although its sum
  // is {6, 7}. The round brackets matter: they make two zeros, while braces would hold the values
  // 2 and 0.
  for (const ClientStatsEntry& e : list) EXPECT_EQ(e.counters, CounterVec(2, 0)) << e.address;

  // A shorter vector now: both snapshots' vectors keep the longer length.
  RunCycle(stats, {{"1", {Of(kA, {9, 9, 9}), Of(kB, {8, 8, 8})}}, {"2", {Of(kA, {1, 1})}}});
  // The client kA now sums to {11, 1} against {10, 10, 9} in the cycle before. A current length of
  // 3 below means that the stored vector itself was lengthened, not a copy.
  RunCycle(stats, {{"1", {Of(kA, {10}), Of(kB, {9})}}, {"2", {Of(kA, {1, 1})}}});
  EXPECT_EQ(At(stats.previous_per_client(), kA).size(), 3u);
  EXPECT_EQ(At(stats.current_per_client(), kA).size(), 3u);

  // No servers at all: nothing to publish, and the old list is replaced.
  RunCycle(stats, {});
  // After the first empty cycle the previous snapshot still holds the clients; the second one
  // pushes them out too, so both sides are empty.
  RunCycle(stats, {});
  EXPECT_TRUE(stats.CopyDiffList().empty());
}

TEST(ClientStatsTest, DifferenceOrder) {
  auto entry = [](std::string address, std::string uuid) {
    return ClientStatsEntry{std::move(address), "cidr1", std::move(uuid), {}};
  };
  // Greater first uuid byte first (as unsigned), then greater address.
  EXPECT_TRUE(ClientStatsDiff::VecCompare(entry("10.0.0.1", "f0"), entry("10.0.0.1", "a9")));
  EXPECT_FALSE(ClientStatsDiff::VecCompare(entry("10.0.0.1", "a9"), entry("10.0.0.1", "f0")));
  EXPECT_TRUE(ClientStatsDiff::VecCompare(entry("10.0.0.9", "a"), entry("10.0.0.10", "a")));
  // The first byte is 0xC3, 195 unsigned, and beats 'z', 122. As a signed char it would be -61 and
  // lose.
  EXPECT_TRUE(ClientStatsDiff::VecCompare(entry("10.0.0.1", "\xC3\xA9"), entry("10.0.0.1", "z")));
  // Only the first byte of the uuid counts.
  EXPECT_TRUE(ClientStatsDiff::VecCompare(entry("10.0.0.2", "aa"), entry("10.0.0.1", "az")));

  ClientStats stats(kSettings);
  // Checks that the published list follows the same order. First comes 'f'; a1 and a2 share the
  // byte 'a', so the address decides and .9 goes before .10.
  RunCycle(stats, {{"1",
                    {Client{"10.0.0.10", "c", "a1", {1}}, Client{"10.0.0.9", "c", "a2", {1}},
                     Client{"10.0.0.1", "c", "", {1}}, Client{"10.0.0.5", "c", "f", {1}}}}});
  std::vector<std::string> order;
  for (const ClientStatsEntry& e : stats.CopyDiffList()) order.push_back(e.address);
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.5", "10.0.0.9", "10.0.0.10", "10.0.0.1"}))
      << "an empty uuid goes last";
}

TEST(ClientStatsTest, ElapsedSecondsAreNeverZero) {
  ClientStats stats(kSettings);
  // A new store already reads 1 before any pass has set a time, so a rate can be divided by it at
  // once.
  EXPECT_EQ(stats.elapsed_seconds(), 1u);
  stats.SetElapsedSeconds(0);
  EXPECT_EQ(stats.elapsed_seconds(), 1u);
  stats.SetElapsedSeconds(12);
  EXPECT_EQ(stats.elapsed_seconds(), 12u);
}

}  // namespace
}  // namespace client_stats_test
