// The Tiering service's flush, pause, list, info, recover, recovery status
// and abort against the stand-in cluster in process: the refusals that send
// nothing, what the agent sends (read back from the stand-in), the answers
// it builds from what the servers report, the summing over the metadata
// mirror masters, and the passes over unreachable ones, counted on the
// injected clock.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "api/ApiTestServer.h"
#include "cluster-sim/SimSettingsTable.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/config/ConfigMsg.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/s3/TieringStatMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "proto/tiering.pb.h"

namespace tiering_ops_service_test {
namespace {

const char kFlush[] = "PaskAgent.Tiering/FlushTiering";
const char kPause[] = "PaskAgent.Tiering/PauseTiering";
const char kList[] = "PaskAgent.Tiering/ListTiering";
const char kInfo[] = "PaskAgent.Tiering/InfoTiering";
const char kRecover[] = "PaskAgent.Tiering/RecoverTiering";
const char kRecoverStat[] = "PaskAgent.Tiering/RecoverTieringStat";
const char kAbort[] = "PaskAgent.Tiering/AbortTiering";
const char kPauseKey[] = "flush_work_pause";

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kStart = 1700000000;

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  // Binds to port 0 so that the system picks a free port, reads the number back and closes the
  // socket without ever listening. The port is not held after the return, and a failed step gives
  // 0.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// Local time is UTC while the object lives, so the time texts are fixed.
class UtcZone {
 public:
  // The old value is copied into a string first, because setenv may invalidate the pointer getenv
  // returned. tzset then makes the C library take up the new zone.
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // A variable that was unset before is removed again rather than left empty, since an empty TZ is
  // a setting of its own.
  ~UtcZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ being set to an empty text.
  std::optional<std::string> old_;
};

// Builds a configuration whose path and entry id are derived from the id, so answers can be told
// apart: id 3 gives "/t3" and "eid-3". A backup of 0 means no backup bucket, and the defaults
// describe a bucket that is up and clean.
S3TieringCfg Tiering(uint32_t tid, uint32_t backup, uint8_t state = S3BucketInfo::kUp,
                     uint8_t health = S3BucketInfo::kClean) {
  S3TieringCfg cfg;
  cfg.tid = tid;
  cfg.path = "/t" + std::to_string(tid);
  cfg.eid = "eid-" + std::to_string(tid);
  cfg.buckets.bucket_id = 1;
  cfg.buckets.backup_bucket_id = backup;
  cfg.buckets.bucket_state = state;
  cfg.buckets.sync_state = health;
  cfg.cold = 600;
  cfg.timer = "01:00";
  cfg.policy = "1M:100";
  cfg.nr_threads_s3_put = 8;
  cfg.nr_threads_s3_scan = 9;
  return cfg;
}

// One row of a level statistic as a metadata server reports it. A size of 0 stands for the level
// listed as "default".
TieringFileStatisticCfg Level(uint32_t tid, uint64_t size, uint64_t count, uint64_t cold = 100) {
  TieringFileStatisticCfg level;
  level.tiering_id = tid;
  level.file_size = size;
  level.file_num = count;
  level.cold_time = cold;
  return level;
}

std::string Id(uint32_t tid) {
  return R"({"tiering_id":)" + std::to_string(tid) + "}";
}

class TieringOpsServiceTest : public testing::Test {
 protected:
  TieringOpsServiceTest() {
    settings_.Install(c_.cluster);
    // Tiering 3 without a backup bucket; 4 with one, up and clean.
    c_.desc.tierings = {Tiering(3, 0), Tiering(4, 2)};
    api_.works = c_.Env();
  }

  // Metadata servers 2, 3 and 7 on listeners of their own, in groups whose
  // masters are `masters` (slaves 30, 31, ...), known to the agent's store
  // and mirror map as the stand-in lists them.
  void MirrorMasters(const std::vector<uint16_t>& masters) {
    // Each server gets a port of its own, and ports_ remembers it by node id; that is how PortsOf
    // can later tell which server was asked.
    for (uint32_t id : {2u, 3u, 7u}) ports_[id] = c_.AddMds(id);
    std::vector<uint16_t> ids;
    std::vector<uint16_t> slaves;
    for (size_t i = 0; i < masters.size(); ++i) {
      // Groups are numbered from 1 in the order of the given masters, so the same node may be
      // named for several groups. The slave ids only fill the lists: no server is started for
      // them.
      const uint16_t group = static_cast<uint16_t>(i + 1);
      const uint16_t slave = static_cast<uint16_t>(30 + i);
      ids.push_back(group);
      slaves.push_back(slave);
      // The group goes into the description the management node answers from, while the lists
      // built alongside feed the agent's own mirror map below. Both have to agree.
      c_.desc.mds_groups.push_back({group, masters[i], slave});
    }
    // Filled by the call as an output; the tests have no use for it.
    std::vector<uint16_t> switched;
    c_.meta_mirror.SyncGroupsFromLists(ids, masters, slaves, 0, {}, switched);
  }

  // Refusals travel inside the message, so the gRPC status is expected to be OK on failures too. A
  // bad status is reported but does not end the test.
  template <typename Response>
  Response Call(const char* method, const std::string& json) {
    ApiReply reply = api_.Call(method, json);
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    return reply.As<Response>();
  }
  // Reads the reply as a FlushTieringResponse whatever the method was. It also serves recover and
  // abort, which works only while their responses carry the result in the same way.
  PaskAgent::ResMes CallResult(const char* method, const std::string& json) {
    return Call<PaskAgent::FlushTieringResponse>(method, json).result();
  }

  // The ports the requests of `type` reached, in arrival order.
  std::vector<uint16_t> PortsOf(uint16_t type) const {
    std::vector<uint16_t> ports;
    for (const auto& req : c_.cluster.Requests(type)) ports.push_back(req->local_port);
    return ports;
  }

  // Outlives the cluster that answers from it.
  sim::SimSettingsTable settings_;
  nstest::NamespaceCluster c_;
  ApiTestServer api_;
  // Filled by MirrorMasters alone. Looking up an id it did not add would create an entry with port
  // 0.
  std::map<uint32_t, uint16_t> ports_;
};

TEST_F(TieringOpsServiceTest, FlushAsksTheMasterOnce) {
  c_.Apply();
  struct Case {
    uint32_t tid;
    std::optional<int32_t> master_answer;
    uint32_t code;
    const char* text;
  };
  // Id 0 is refused by the agent itself with code 20. A refusal by the master, 28 here, is not
  // passed on: the caller sees the general code 1.
  const Case cases[] = {
      {0, std::nullopt, 20, "Tiering id must be specifed."},
      {4, std::nullopt, 0, "Flush tiering successfully."},
      {4, 28, 1, "Failed to do flush tiering."},
  };
  // Running total of flush requests expected so far. It grows by one for each case with a non-zero
  // id, ending at 2.
  size_t sent = 0;
  for (const Case& c : cases) {
    if (c.master_answer) c_.state.tiering().script().Set(S3FlushTieringCfgMsg::kType, -1, *c.master_answer, 1);
    PaskAgent::ResMes result = CallResult(kFlush, Id(c.tid));
    EXPECT_EQ(result.error_code(), c.code) << c.text;
    EXPECT_EQ(result.result(), c.text);
    sent += c.tid != 0;
    EXPECT_EQ(c_.cluster.Requests(S3FlushTieringCfgMsg::kType).size(), sent) << c.text;
  }
  const auto* flush = c_.cluster.Requests(S3FlushTieringCfgMsg::kType).front()->As<S3FlushTieringCfgMsg>();
  ASSERT_NE(flush, nullptr);
  // The flag is set even though the argument sent is 0, so the receiver can expect the field to be
  // present.
  EXPECT_EQ(flush->feature_flags, S3FlushTieringCfgMsg::kFlushArg);
  EXPECT_EQ(flush->tiering_id, 4u);
  EXPECT_EQ(flush->flush_arg, 0u);

  // Without a master there is nobody to send to, and the text names that cause instead of the
  // general failure.
  c_.masters.master = nullptr;
  PaskAgent::ResMes no_master = CallResult(kFlush, Id(4));
  EXPECT_EQ(no_master.error_code(), 1u);
  EXPECT_EQ(no_master.result(), "Failed to ref master mgr.");
}

TEST_F(TieringOpsServiceTest, PauseWritesAndReadsTheSwitch) {
  c_.Apply();
  struct Case {
    std::string json;
    std::optional<std::string> held;
    uint32_t code;
    const char* text;
    bool status;
    // The value held afterwards.
    std::optional<std::string> after;
  };
  // Each case holds its value before the call (none: as it was).
  const Case cases[] = {
      // Never written: the answer has no value, which reads as false.
      {R"({"op":"STATUS"})", std::nullopt, 0, "Get tiering pause status successfully.", false, std::nullopt},
      {R"({"op":"UPDATE","on":true})", std::nullopt, 0, "Update tiering pause config successfully.", false, "true"},
      {R"({"op":"UPDATE","on":false})", "true", 0, "Update tiering pause config successfully.", false, "false"},
      {R"({"op":"STATUS"})", "TRUE", 0, "Get tiering pause status successfully.", true, "TRUE"},
      {R"({"op":"STATUS"})", "off", 0, "Get tiering pause status successfully.", false, "off"},
  };
  // The stored value carries over from one case to the next unless the case sets its own. The
  // second case therefore starts with nothing held and leaves "true" behind.
  for (const Case& c : cases) {
    settings_.script().Clear();
    if (c.held) settings_.SetValue(kPauseKey, *c.held);
    auto reply = Call<PaskAgent::PauseTieringResponse>(kPause, c.json);
    EXPECT_EQ(reply.result().error_code(), c.code) << c.json;
    EXPECT_EQ(reply.result().result(), c.text) << c.json;
    // Only a STATUS call reports the switch. The update that turns it on still answers false here.
    EXPECT_EQ(reply.status(), c.status) << c.json;
    // Compares optionals, so a key that was never written is distinguished from one holding an
    // empty text. A read has to leave the value untouched, down to its spelling: "TRUE" stays
    // "TRUE".
    EXPECT_EQ(settings_.Value(kPauseKey), c.after) << c.json;
    const auto* sent = c_.cluster.Requests(ConfigMsg::kType).back()->As<ConfigMsg>();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->key, "flush_work_pause");
    EXPECT_EQ(sent->node_type, 4);
    EXPECT_EQ(sent->node_id, 0u);
  }
  std::vector<std::pair<int32_t, std::string>> sent;
  for (const auto& req : c_.cluster.Requests(ConfigMsg::kType))
    sent.emplace_back(req->As<ConfigMsg>()->op, req->As<ConfigMsg>()->value);
  // One pair for each case, in order: STATUS goes out as op 0 and UPDATE as op 1. A STATUS request
  // also carries the text "false", yet the values checked above show that this does not overwrite
  // what the master holds.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {0, "false"}, {1, "true"}, {1, "false"}, {0, "false"}, {0, "false"}};
  EXPECT_EQ(sent, expected);
}

TEST_F(TieringOpsServiceTest, PauseFailuresAndUnknownOperations) {
  c_.Apply();
  struct Case {
    std::string json;
    // The master's result for the op sent (none: it answers as usual).
    std::optional<int32_t> master_answer;
    bool close;
    uint32_t code;
    const char* text;
    size_t sent;
  };
  // Operation 2 passes the JSON parser as a plain number and is refused by the service with 20.
  // Both a refusal by the master and a lost exchange end in code 1, with a text that depends on
  // the operation.
  const Case cases[] = {
      {R"({"op":2})", std::nullopt, false, 20, "Unknown tiering pause operation.", 0},
      {R"({"op":"UPDATE","on":true})", 28, false, 1, "Update tiering pause config failed.", 1},
      {R"({"op":"STATUS"})", 28, false, 1, "Get tiering pause status failed.", 1},
      {R"({"op":"STATUS"})", std::nullopt, true, 1, "Get tiering pause status failed.", 1},
  };
  // With "true" held, a status of false in the loop can only come from the failure, not from the
  // stored value.
  settings_.SetValue(kPauseKey, "true");
  for (const Case& c : cases) {
    // Scripted answers and faults are set without a count and stay in force, so each case must
    // drop those of the case before it.
    settings_.script().Clear();
    c_.cluster.ClearFaults();
    if (c.master_answer) settings_.script().Set(ConfigMsg::kType, -1, *c.master_answer);
    if (c.close) c_.cluster.SetFault(ConfigMsg::kType, sim::SimFault::Close());
    // Records pile up over the cases, so each one counts only what was added after this point.
    const size_t before = c_.cluster.Requests(ConfigMsg::kType).size();
    auto reply = Call<PaskAgent::PauseTieringResponse>(kPause, c.json);
    EXPECT_EQ(reply.result().error_code(), c.code) << c.json;
    EXPECT_EQ(reply.result().result(), c.text) << c.json;
    // A failed read leaves the status false, whatever the master holds.
    EXPECT_FALSE(reply.status()) << c.json;
    const size_t sent = c_.cluster.Requests(ConfigMsg::kType).size() - before;
    // A refused operation sends nothing; a failed exchange may be resent.
    if (c.sent == 0) {
      EXPECT_EQ(sent, 0u) << c.json;
    } else {
      EXPECT_GE(sent, c.sent) << c.json;
    }
  }
  EXPECT_EQ(settings_.Value(kPauseKey), "true");
  c_.cluster.ClearFaults();
  c_.masters.master = nullptr;
  // Having no master gives the same code and text as a refused update, so callers cannot tell the
  // two apart.
  auto no_master = Call<PaskAgent::PauseTieringResponse>(kPause, R"({"op":"UPDATE"})");
  EXPECT_EQ(no_master.result().error_code(), 1u);
  EXPECT_EQ(no_master.result().result(), "Update tiering pause config failed.");
}

TEST_F(TieringOpsServiceTest, ListShowsTheConfigurations) {
  // The first tiering has bucket state 5, which has no name and is shown as "unknown", and sync
  // state 0, shown as "clean". The second covers a named pair, so the two halves of the state text
  // are checked separately.
  c_.desc.tierings = {Tiering(3, 0, 5, 0), Tiering(4, 2, S3BucketInfo::kManuallyDown, S3BucketInfo::kRebuildToo)};
  c_.Apply();
  // Both rounds must give the same listing except for the policy, which stays empty unless it is
  // asked for.
  for (bool show_policy : {false, true}) {
    auto reply = Call<PaskAgent::ListTieringResponse>(
        kList, std::string(R"({"show_policy":)") + (show_policy ? "true" : "false") + "}");
    EXPECT_EQ(reply.result().error_code(), 0u);
    EXPECT_EQ(reply.result().result(), "List tiering successfully.");
    EXPECT_TRUE(reply.tiering_level_info().empty());
    ASSERT_EQ(reply.tiering_info_size(), 2);
    const PaskAgent::TieringInfo& first = reply.tiering_info(0);
    EXPECT_EQ(first.tiering_id(), 3u);
    EXPECT_EQ(first.entry_id(), "eid-3");
    EXPECT_EQ(first.state(), "unknown/clean");
    EXPECT_EQ(first.tiering_basic_info().path(), "/t3");
    EXPECT_EQ(first.tiering_basic_info().bucket_id(), 1u);
    EXPECT_EQ(first.tiering_basic_info().backup_bucket_id(), 0u);
    EXPECT_EQ(first.tiering_basic_info().cold_time(), 600u);
    EXPECT_EQ(first.tiering_basic_info().flush_timer(), "01:00");
    EXPECT_EQ(first.put_thread_num(), 8u);
    EXPECT_EQ(first.scan_thread_num(), 9u);
    EXPECT_EQ(first.policy(), show_policy ? "1M:100" : "");
    EXPECT_EQ(reply.tiering_info(1).state(), "ManuallyDown/rebuild");
    EXPECT_EQ(reply.tiering_info(1).tiering_basic_info().backup_bucket_id(), 2u);
  }
  // The listing step's failure stands alone.
  c_.cluster.SetFault(S3TieringInfoMsg::kType, sim::SimFault::Close());
  // The configurations are still there, so the empty list in this answer comes from the failed
  // exchange.
  auto failed = Call<PaskAgent::ListTieringResponse>(kList, "{}");
  EXPECT_EQ(failed.result().error_code(), 1u);
  EXPECT_EQ(failed.result().result(), "Faield to request tiering.");
  EXPECT_TRUE(failed.tiering_info().empty());
}

TEST_F(TieringOpsServiceTest, ListLevelsSumsTheMirrorMasters) {
  // Masters 2 and 7; 3 is a slave only and is not asked.
  MirrorMasters({2, 7});
  // The first list holds the local files and the second those in S3. They are matched by file
  // size: the 1048576 level has 2 local and 7 S3 files, while 4096 appears in the S3 list only.
  c_.desc.tiering_levels[4] = {{Level(4, 0, 5), Level(4, 1048576, 2, 300), Level(4, 1536, 1)},
                               {Level(4, 1048576, 7), Level(4, 4096, 9)}};
  c_.Apply();
  auto reply = Call<PaskAgent::ListTieringResponse>(kList, R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(reply.result().error_code(), 0u);
  EXPECT_EQ(reply.result().result(), "List tiering successfully.");
  EXPECT_TRUE(reply.tiering_info().empty());
  struct Row {
    std::string size;
    uint64_t cold;
    uint64_t local;
    uint64_t s3;
    // Lets the two vectors of rows be compared as a whole, order included.
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  for (const auto& level : reply.tiering_level_info()) {
    EXPECT_EQ(level.tiering_id(), 4u);
    rows.push_back({level.file_size(), level.cold_time(), level.local_file_num(), level.s3_file_num()});
  }
  // Each master reports every level: the counts double. The level only S3
  // holds makes no row.
  const std::vector<Row> expected = {{"default", 100, 10, 0}, {"1M", 300, 4, 14}, {"1536", 100, 2, 0}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(PortsOf(ListTieringFileStatisticMsg::kType), (std::vector<uint16_t>{ports_[2], ports_[7]}));
  for (const auto& req : c_.cluster.Requests(ListTieringFileStatisticMsg::kType))
    EXPECT_EQ(req->As<ListTieringFileStatisticMsg>()->tiering_id, 4u);
  // Both masters answered in the first pass, so no waiting between passes took place.
  EXPECT_TRUE(c_.clock.Pauses().empty());
}

TEST_F(TieringOpsServiceTest, ListLevelsWithoutGroupsAsksNoOne) {
  // The servers run and have levels to report, but no group names them as masters. An empty list
  // of masters is a success with no rows, not an error.
  for (uint32_t id : {2u, 7u}) c_.AddMds(id);
  c_.desc.tiering_levels[4] = {{Level(4, 0, 5)}, {}};
  c_.Apply();
  auto reply = Call<PaskAgent::ListTieringResponse>(kList, R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(reply.result().error_code(), 0u);
  EXPECT_EQ(reply.result().result(), "List tiering successfully.");
  EXPECT_TRUE(reply.tiering_level_info().empty());
  EXPECT_TRUE(c_.cluster.Requests(ListTieringFileStatisticMsg::kType).empty());
}

TEST_F(TieringOpsServiceTest, ListLevelsAsksAgainOnlyWhoDidNotAnswer) {
  MirrorMasters({2, 7});
  c_.desc.tiering_levels[4] = {{Level(4, 0, 5)}, {}};
  c_.Apply();
  // The first exchange fails (with its resend, should there be one); a node
  // refusing to count adds nothing and is not asked again.
  c_.cluster.SetFault(ListTieringFileStatisticMsg::kType, sim::SimFault::Close(2));
  auto reply = Call<PaskAgent::ListTieringResponse>(kList, R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(reply.result().error_code(), 0u) << reply.result().result();
  ASSERT_EQ(reply.tiering_level_info_size(), 1);
  // Two masters with 5 files each give 10. A higher number would mean that a master which had
  // already answered was counted again in the second pass.
  EXPECT_EQ(reply.tiering_level_info(0).local_file_num(), 10u) << "each master counted once";
  EXPECT_EQ(c_.clock.Pauses(), std::vector<int>{1});

  // Dropping the earlier records lets the last check of this test count the requests of the second
  // call alone.
  c_.cluster.ClearRecords();
  // The final 1 limits the refusal to a single answer, so one master refuses and the other reports
  // its 5 files.
  c_.state.tiering().script().Set(ListTieringFileStatisticMsg::kType, -1, 1, 1);
  auto refused = Call<PaskAgent::ListTieringResponse>(kList, R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(refused.result().error_code(), 0u);
  ASSERT_EQ(refused.tiering_level_info_size(), 1);
  EXPECT_EQ(refused.tiering_level_info(0).local_file_num(), 5u);
  // One request for each master and no more: a refusal counts as an answer, unlike a broken
  // connection.
  EXPECT_EQ(c_.cluster.Requests(ListTieringFileStatisticMsg::kType).size(), 2u);
}

TEST_F(TieringOpsServiceTest, ListLevelsGivesUpOnAnUnreachableMaster) {
  MirrorMasters({2, 7});
  // Master 7 as the management node lists it leads nowhere.
  for (sim::SimNodeDesc& node : c_.desc.nodes)
    if (node.id == 7) node = synctest::Desc(1, 7, "mds7", ClosedPort());
  // Only the local list has an entry, so the count shown at the end comes straight from master 2.
  c_.desc.tiering_levels[4] = {{Level(4, 0, 5)}, {}};
  c_.Apply();
  auto reply = Call<PaskAgent::ListTieringResponse>(kList, R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(reply.result().error_code(), 1u);
  EXPECT_EQ(reply.result().result(), "Failed to list tiering statistic and reach max retry times");
  // Sixty passes after the first, a second apart; master 2 answered in the
  // first and was not asked again, and its counts are still shown.
  EXPECT_EQ(c_.clock.Pauses(), std::vector<int>(60, 1));
  // The unreachable master leaves no trace among the requests, as no connection to it was ever
  // made. A single entry for master 2 proves that it was left out of the later passes.
  EXPECT_EQ(PortsOf(ListTieringFileStatisticMsg::kType), std::vector<uint16_t>{ports_[2]});
  ASSERT_EQ(reply.tiering_level_info_size(), 1);
  EXPECT_EQ(reply.tiering_level_info(0).local_file_num(), 5u);
}

TEST_F(TieringOpsServiceTest, AStoppingAgentStopsPassingOverTheMasters) {
  MirrorMasters({2});
  for (sim::SimNodeDesc& node : c_.desc.nodes)
    if (node.id == 2) node = synctest::Desc(1, 2, "mds2", ClosedPort());
  c_.Apply();
  // The hook runs during the first pause and raises the stop flag there. The loop has to notice it
  // after that one pause instead of going through all sixty.
  c_.clock.on_pause = [this] { c_.stopping = true; };
  auto reply = Call<PaskAgent::ListTieringResponse>(kList, R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(reply.result().error_code(), 1u);
  // Stopping early is reported with the same text as running out of passes.
  EXPECT_EQ(reply.result().result(), "Failed to list tiering statistic and reach max retry times");
  EXPECT_EQ(c_.clock.Pauses(), std::vector<int>{1});
}

TEST_F(TieringOpsServiceTest, ListLevelsGivesUpOnFailedFetches) {
  MirrorMasters({2});
  c_.Apply();
  struct Case {
    uint16_t type;
    const char* text;
  };
  // The nodes are fetched before the groups, so the second case needs the first fetch to work
  // again. Each step has its own text.
  const Case cases[] = {
      {GetNodesMsg::kType, "Failed to fetch node for list tiering."},
      {GetMirrorGroupsMsg::kType, "Failed to fetch group for list tiering."},
  };
  for (const Case& c : cases) {
    c_.cluster.ClearFaults();
    c_.cluster.SetFault(c.type, sim::SimFault::Close());
    // The clock keeps its pauses over both cases, so only the difference belongs to this one:
    // sixty pauses for each failing fetch.
    const size_t before = c_.clock.Pauses().size();
    auto reply = Call<PaskAgent::ListTieringResponse>(kList, R"({"show_level":true})");
    EXPECT_EQ(reply.result().error_code(), 1u) << c.text;
    EXPECT_EQ(reply.result().result(), c.text);
    EXPECT_EQ(c_.clock.Pauses().size() - before, 60u) << c.text;
  }
}

TEST_F(TieringOpsServiceTest, InfoAnswersTheRunsInLocalTime) {
  // The server runs in this process and formats times in its local zone, so the zone must be fixed
  // before the call is made.
  UtcZone utc;
  struct Run {
    uint8_t status;
    PaskAgent::TieringRecord::Status shown;
    const char* end;
  };
  // The record's statuses as the answer names them; unknown ones read as
  // finished, and a running run has no end yet.
  const Run runs[] = {
      {1, PaskAgent::TieringRecord::kRunning, "--"},
      {2, PaskAgent::TieringRecord::kWait, "2023-11-14 22:13:30"},
      {3, PaskAgent::TieringRecord::kFinished, "2023-11-14 22:13:30"},
      {4, PaskAgent::TieringRecord::kAbort, "2023-11-14 22:13:30"},
      {5, PaskAgent::TieringRecord::kFailed, "2023-11-14 22:13:30"},
      {0, PaskAgent::TieringRecord::kFinished, "2023-11-14 22:13:30"},
      {6, PaskAgent::TieringRecord::kFinished, "2023-11-14 22:13:30"},
  };
  for (const Run& r : runs) {
    sim::SimTieringRun run;
    // Files the run under the history operation, which is the one the call below asks for.
    run.op = S3TieringStatMsg::kOpHistory;
    run.run.tiering_id = 4;
    run.run.status = r.status;
    run.run.start_time = kStart;
    run.run.end_time = kStart + 10;
    run.run.total = 10;
    run.run.success = 6;
    run.run.failed = 2;
    run.run.noent = 1;
    // The status doubles as a marker here. It differs in every run, so the check of this field
    // shows whether the records came back in the order they were added.
    run.run.beused = r.status;
    c_.desc.tiering_runs.push_back(run);
  }
  c_.Apply();
  auto reply = Call<PaskAgent::InfoTieringResponse>(kInfo, R"({"tiering_id":4,"op":"GET_HISTORY"})");
  EXPECT_EQ(reply.result(), 0u);
  // Ends the test on a wrong number of records, since the loop below indexes runs by the position
  // of the record.
  ASSERT_EQ(reply.records_size(), static_cast<int>(std::size(runs)));
  for (int i = 0; i < reply.records_size(); ++i) {
    const PaskAgent::TieringRecord& record = reply.records(i);
    EXPECT_EQ(record.tiering_id(), 4u);
    EXPECT_EQ(record.status(), runs[i].shown) << int{runs[i].status};
    EXPECT_EQ(record.start_time(), "2023-11-14 22:13:20");
    EXPECT_EQ(record.end_time(), runs[i].end) << int{runs[i].status};
    EXPECT_EQ(record.total(), 10u);
    EXPECT_EQ(record.success(), 6u);
    EXPECT_EQ(record.failed(), 2u);
    EXPECT_EQ(record.noent(), 1u);
    EXPECT_EQ(record.beused(), runs[i].status) << "the records keep their order";
  }
}

TEST_F(TieringOpsServiceTest, InfoAsksForTheCurrentRunOrTheHistory) {
  c_.Apply();
  struct Case {
    std::string json;
    uint32_t op;
  };
  // Any op but GET_CURRENT asks for the history; the id is passed on as it is.
  const Case cases[] = {
      {R"({"tiering_id":0})", S3TieringStatMsg::kOpCurrent},
      {R"({"tiering_id":4,"op":"GET_HISTORY"})", S3TieringStatMsg::kOpHistory},
      {R"({"tiering_id":4,"op":5})", S3TieringStatMsg::kOpHistory},
  };
  // The first case gives no operation and still asks for the current run, as an absent enum field
  // reads as its zero value. Operation 5 has no name and falls to the history.
  for (const Case& c : cases) {
    auto reply = Call<PaskAgent::InfoTieringResponse>(kInfo, c.json);
    EXPECT_EQ(reply.result(), 0u) << c.json;
    EXPECT_TRUE(reply.records().empty()) << c.json;
    const auto* sent = c_.cluster.Requests(S3TieringStatMsg::kType).back()->As<S3TieringStatMsg>();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->op, c.op) << c.json;
  }
  // Unlike flush and recover, this call does not refuse id 0 but sends it to the master.
  EXPECT_EQ(c_.cluster.Requests(S3TieringStatMsg::kType).front()->As<S3TieringStatMsg>()->tiering_id, 0u);
}

TEST_F(TieringOpsServiceTest, InfoFailuresAnswerTheBareCode) {
  // A run of tiering 4 is on record, so the failures below are not just answers about an unknown
  // tiering.
  sim::SimTieringRun run;
  run.run.tiering_id = 4;
  run.run.status = 1;
  c_.desc.tiering_runs.push_back(run);
  c_.Apply();
  struct Case {
    const char* what;
    std::optional<int32_t> master_answer;
    bool close;
    bool master;
    uint32_t result;
  };
  // The response has a plain number for a result and no text. The master's own code comes through
  // unchanged, a lost exchange gives 3, and a missing master gives 1.
  const Case cases[] = {
      {"refused", 8, false, true, 8},
      {"lost exchange", std::nullopt, true, true, 3},
      {"no master", std::nullopt, false, false, 1},
  };
  // Kept aside because the last case takes the master away; every round then sets the one it
  // needs.
  const NodeRef master = c_.masters.master;
  for (const Case& c : cases) {
    c_.state.tiering().script().Clear();
    c_.cluster.ClearFaults();
    if (c.master_answer) c_.state.tiering().script().Set(S3TieringStatMsg::kType, -1, *c.master_answer);
    if (c.close) c_.cluster.SetFault(S3TieringStatMsg::kType, sim::SimFault::Close());
    c_.masters.master = c.master ? master : nullptr;
    auto reply = Call<PaskAgent::InfoTieringResponse>(kInfo, R"({"tiering_id":4})");
    EXPECT_EQ(reply.result(), c.result) << c.what;
    EXPECT_TRUE(reply.records().empty()) << c.what;
  }
}

TEST_F(TieringOpsServiceTest, RecoverChecksTheConfigurationFirst) {
  // Each entry is there for one branch of the checks: 3 lacks a backup bucket, 5 and 6 differ only
  // in the kind of rebuild, 7 and 8 are down in two ways, and 9 is up by hand with a warning.
  c_.desc.tierings = {Tiering(3, 0),
                      Tiering(4, 2),
                      Tiering(5, 2, S3BucketInfo::kUp, S3BucketInfo::kRebuild),
                      Tiering(6, 2, S3BucketInfo::kUp, S3BucketInfo::kRebuildToo),
                      Tiering(7, 2, S3BucketInfo::kManuallyDown),
                      Tiering(8, 2, S3BucketInfo::kDown),
                      Tiering(9, 2, S3BucketInfo::kManuallyUp, S3BucketInfo::kWarning)};
  c_.Apply();
  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  // Of the two rebuild states only kRebuild blocks a new recovery; tiering 6 with kRebuildToo may
  // start one. A warning does not block either, as long as the bucket is not down.
  const Case cases[] = {
      {R"({"tiering_id":0})", 20, "Tiering id must be specifed."},
      {R"({"tiering_id":99})", 20, "Tiering id does not exist."},
      {R"({"tiering_id":3})", 20, "Failed to recover tiering, not s3 mirror mode"},
      {R"({"tiering_id":5})", 20, "Failed to recover tiering, tiering is recovering as full"},
      {R"({"tiering_id":7})", 20, "Failed to recover tiering, state is down"},
      {R"({"tiering_id":8})", 20, "Failed to recover tiering, state is down"},
      {R"({"tiering_id":4,"full_recover":true})", 0, "Recover tiering successfully."},
      {R"({"tiering_id":6})", 0, "Recover tiering successfully."},
      {R"({"tiering_id":9})", 0, "Recover tiering successfully."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = CallResult(kRecover, c.json);
    EXPECT_EQ(result.error_code(), c.code) << c.json;
    EXPECT_EQ(result.result(), c.text) << c.json;
  }
  std::vector<std::pair<uint32_t, bool>> sent;
  for (const auto& req : c_.cluster.Requests(S3RecoverTieringMsg::kType))
    sent.emplace_back(req->As<S3RecoverTieringMsg>()->tiering_id, req->As<S3RecoverTieringMsg>()->full_recover);
  // Just the three accepted cases reach the master, in call order. The flag is true only where the
  // request asked for a full recovery.
  const std::vector<std::pair<uint32_t, bool>> expected = {{4, true}, {6, false}, {9, false}};
  EXPECT_EQ(sent, expected);
  // The id 0 asked nothing; every other request listed its configuration.
  EXPECT_EQ(c_.cluster.Requests(S3TieringInfoMsg::kType).size(), std::size(cases) - 1);
}

TEST_F(TieringOpsServiceTest, RecoverPassesTheMastersRefusalOn) {
  c_.Apply();
  // Applies to one answer only. Here the master's code 28 reaches the caller as it is, whereas a
  // refused flush is turned into 1.
  c_.state.tiering().script().Set(S3RecoverTieringMsg::kType, -1, 28, 1);
  PaskAgent::ResMes refused = CallResult(kRecover, Id(4));
  EXPECT_EQ(refused.error_code(), 28u);
  EXPECT_EQ(refused.result(), "Faield to recover tiering to mgr.");
  c_.cluster.SetFault(S3RecoverTieringMsg::kType, sim::SimFault::Close());
  // A lost exchange has no code of the master to pass on, so the answer is 1 and the text names
  // the connection.
  PaskAgent::ResMes lost = CallResult(kRecover, Id(4));
  EXPECT_EQ(lost.error_code(), 1u);
  EXPECT_EQ(lost.result(), "Faield to recover tiering to mgr, connect to mgr error.");
}

TEST_F(TieringOpsServiceTest, RecoverStatShowsTheProgress) {
  UtcZone utc;
  struct Case {
    uint32_t status;
    bool full;
    const char* state;
    const char* type;
  };
  // Status and kind vary independently: 7 is outside the known statuses and reads "Unknown", while
  // its kind is still shown as "Full".
  const Case cases[] = {
      {0, false, "Not-running", "Increase"}, {1, true, "Finished", "Full"},   {2, false, "Running", "Increase"},
      {3, false, "Interrupted", "Increase"}, {4, false, "Error", "Increase"}, {7, true, "Unknown", "Full"},
  };
  for (const Case& c : cases) {
    // The description is rebuilt and applied in every round, so the single recovery record is
    // replaced rather than added to.
    c_.desc.tierings = {Tiering(4, 2)};
    S3TieringResyncInfo info;
    info.tiering_id = 4;
    info.status = c.status;
    info.full_recover = c.full;
    info.start_time = kStart;
    // An end time of 0 is not treated as missing: it is printed as the start of the epoch, where
    // the run listing would show "--" for a run in progress.
    info.end_time = 0;
    info.total_work = 9;
    info.error_work = 1;
    info.success_work = 7;
    c_.desc.tiering_recovers = {info};
    c_.Apply();
    auto reply = Call<PaskAgent::RecoverTieringStatResponse>(kRecoverStat, Id(4));
    EXPECT_EQ(reply.result().error_code(), 0u) << c.state;
    EXPECT_EQ(reply.result().result(), "Get recover tiering stat successfully.");
    const PaskAgent::RecoverTieringStatInfo& stat = reply.stat_info();
    EXPECT_EQ(stat.resync_state(), c.state);
    EXPECT_EQ(stat.resync_type(), c.type);
    // ctime's 24 characters and its line feed.
    EXPECT_EQ(stat.start_time(), "Tue Nov 14 22:13:20 2023\n");
    EXPECT_EQ(stat.end_time(), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(stat.total_work(), 9u);
    EXPECT_EQ(stat.error_work(), 1u);
    EXPECT_EQ(stat.success_work(), 7u);
  }
  EXPECT_EQ(
      c_.cluster.Requests(ListS3TieringRecoverStatMsg::kType).back()->As<ListS3TieringRecoverStatMsg>()->tiering_id,
      4u);
}

TEST_F(TieringOpsServiceTest, RecoverStatRefusals) {
  // Tiering 4 has no recovery record: the master answers DontExist (8).
  c_.Apply();
  struct Case {
    uint32_t tid;
    uint32_t code;
    const char* text;
  };
  // The first three rows are settled by the id and the configuration. Only tiering 4 passes those
  // checks, and then the master's own code 8 is passed on.
  const Case cases[] = {
      {0, 20, "Tiering id must be specifed."},
      {99, 20, "Tiering id does not exist."},
      {3, 20, "Failed to get recover tiering stat, not s3 mirror mode"},
      {4, 8, "Failed to get recover tiering stat."},
  };
  for (const Case& c : cases) {
    auto reply = Call<PaskAgent::RecoverTieringStatResponse>(kRecoverStat, Id(c.tid));
    EXPECT_EQ(reply.result().error_code(), c.code) << c.tid;
    EXPECT_EQ(reply.result().result(), c.text) << c.tid;
    // A refusal leaves the progress message unset, so callers can tell "no data" from a recovery
    // whose counters are all zero.
    EXPECT_FALSE(reply.has_stat_info()) << c.tid;
  }
  // A single request for four cases: the other three were refused before the master was asked for
  // the progress.
  EXPECT_EQ(c_.cluster.Requests(ListS3TieringRecoverStatMsg::kType).size(), 1u);
}

TEST_F(TieringOpsServiceTest, AbortRefusesBadArgumentsBeforeAnyMessage) {
  MirrorMasters({2, 7});
  c_.Apply();
  // Exactly one of the two must be given: an id together with "all" is refused, and so is a
  // request with neither.
  for (const char* json : {R"({"tiering_id":5,"all":true})", "{}"}) {
    PaskAgent::ResMes result = CallResult(kAbort, json);
    EXPECT_EQ(result.error_code(), 20u) << json;
    EXPECT_EQ(result.result(), "InvalidArgument") << json;
  }
  // Counts requests of every type, so not even a lookup may have gone out before the refusal.
  EXPECT_TRUE(c_.cluster.Requests().empty());
}

TEST_F(TieringOpsServiceTest, AbortReachesEachMirrorMasterOnce) {
  // Node 2 masters two groups; 3 is no group's master.
  MirrorMasters({7, 2, 2});
  c_.Apply();
  struct Case {
    std::string json;
    uint32_t tid;
    uint8_t all;
  };
  // Aborting one tiering sends its id with all at 0; aborting all sends id 0 with all at 1.
  const Case cases[] = {{R"({"tiering_id":5})", 5, 0}, {R"({"all":true})", 0, 1}};
  for (const Case& c : cases) {
    c_.cluster.ClearRecords();
    PaskAgent::ResMes result = CallResult(kAbort, c.json);
    EXPECT_EQ(result.error_code(), 0u) << c.json;
    EXPECT_EQ(result.result(), "OK") << c.json;
    // The groups were listed as 7, 2, 2, yet the requests arrive at 2 and then 7: the masters are
    // reduced to distinct ids and asked in ascending order.
    EXPECT_EQ(PortsOf(AbortTieringMsg::kType), (std::vector<uint16_t>{ports_[2], ports_[7]})) << c.json;
    for (const auto& req : c_.cluster.Requests(AbortTieringMsg::kType)) {
      const auto* sent = req->As<AbortTieringMsg>();
      ASSERT_NE(sent, nullptr);
      // The feature flag is set in both cases, so the trailing byte is on the wire even when it is
      // 0.
      EXPECT_EQ(sent->feature_flags, AbortTieringMsg::kAll);
      // The payload closes the frame: the id (u32, little-endian), then all.
      ASSERT_GE(req->frame.size(), 5u);
      const std::vector<char> payload(req->frame.end() - 5, req->frame.end());
      // Id 5 alone gives the bytes 5, 0, 0, 0, 0, and "all" gives 0, 0, 0, 0, 1. The cast into the
      // lowest byte holds only for ids below 256.
      const std::vector<char> expected = {static_cast<char>(c.tid), 0, 0, 0, static_cast<char>(c.all)};
      EXPECT_EQ(payload, expected) << c.json;
    }
  }
}

TEST_F(TieringOpsServiceTest, AbortReportsTheFirstFailureAndGoesOn) {
  MirrorMasters({2, 7});
  c_.Apply();
  // Carries the same id as the real master 2 but points at a port nobody listens on, so swapping
  // it into the agent's store makes that master unreachable.
  NodeRef unreachable = nstest::ServerNode(c_.node_env, NODETYPE_Meta, 2, ClosedPort());
  struct Case {
    const char* what;
    // Master 2 leads nowhere; master 7 answers with this result.
    bool unreachable_2;
    int32_t answer_7;
    uint32_t code;
    const char* text;
  };
  // In the second row both masters give 29, since the scripted answer applies to either. In the
  // third, master 2 fails first with 3 and master 7 then answers 29; the result stays 3.
  const Case cases[] = {
      {"master 2 unreachable", true, 0, 3, "RpcSendFailed"},
      {"the masters refuse", false, 29, 29, "NotSupported"},
      {"unreachable, then refused", true, 29, 3, "RpcSendFailed"},
  };
  for (const Case& c : cases) {
    c_.cluster.ClearRecords();
    c_.state.tiering().script().Set(AbortTieringMsg::kType, -1, c.answer_7);
    (void)c_.meta.DelNode(2);
    (void)c_.meta.AddNode(c.unreachable_2 ? unreachable : nstest::ServerNode(c_.node_env, NODETYPE_Meta, 2, ports_[2]));
    PaskAgent::ResMes result = CallResult(kAbort, R"({"all":true})");
    EXPECT_EQ(result.error_code(), c.code) << c.what;
    EXPECT_EQ(result.result(), c.text) << c.what;
    // The other master is asked all the same.
    EXPECT_EQ(PortsOf(AbortTieringMsg::kType).back(), ports_[7]) << c.what;
  }
}

TEST_F(TieringOpsServiceTest, AbortCountsAMasterTheStoreLacksAsUnreached) {
  MirrorMasters({2, 7});
  c_.Apply();
  (void)c_.meta.DelNode(2);
  // The mirror map still names node 2 as a master while the store no longer knows it. The call
  // must not skip it silently: it counts as a failed send with code 3, and master 7 is asked
  // regardless.
  PaskAgent::ResMes result = CallResult(kAbort, R"({"tiering_id":5})");
  EXPECT_EQ(result.error_code(), 3u);
  EXPECT_EQ(result.result(), "RpcSendFailed");
  EXPECT_EQ(PortsOf(AbortTieringMsg::kType), std::vector<uint16_t>{ports_[7]});
}

}  // namespace
}  // namespace tiering_ops_service_test
