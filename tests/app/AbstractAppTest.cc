/*
 * Exercises the application base class piece by piece: the client download, the start check, the
 * open files limit, the wait for a stopping module, the work table, the feature bits and the out
 * of memory handler. A simulated cluster, injected limit functions and small thread classes stand
 * in for the outside world, and outcomes are read from return values and from the lines a
 * LogCapture collects. The tests share the static did_runtime_check_, which must be true before a
 * MinimalApp is constructed, so each test that builds one sets it first and depends on no other
 * test having run.
 */
#include "app/AbstractApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/MinimalApp.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "common/config/AgentConfig.h"
#include "common/threading/Work.h"
#include "common/toolkit/LogCapture.h"
#include "common/toolkit/NamedException.h"
#include "net/msg/BitStore.h"
#include "nodes/Node.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/SyncTestSupport.h"

// At namespace scope, so that its class name is the plain one.
class WorkInfoTableWork : public Work {
 public:
  void Process(char*, unsigned, char*, unsigned) override {}
  // The text expected in the details column of WorkInformationTable.
  std::string ToStr() override { return "details of the work"; }
};

namespace {

// Ends by itself after run_, so a test chooses whether the thread outlasts the quiet part of the
// wait: 0 ms leaves no log line, 2600 ms does.
class SleepingThread : public Thread {
 public:
  explicit SleepingThread(std::chrono::milliseconds run) : Thread("sleeper"), run_(run) {}

 protected:
  void Run() override { std::this_thread::sleep_for(run_); }

 private:
  std::chrono::milliseconds run_;
};

// A thread that runs until it is released (at the latest after a minute).
class HeldThread : public Thread {
 public:
  HeldThread() : Thread("held") {}
  // The flag changes under the mutex that Run waits with, so the wake-up cannot fall between Run's
  // check and its sleep. It also stays set: a Release before Run has started still ends the thread
  // at once.
  void Release() {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    released_ = true;
    released_cond_.notify_all();
  }

 protected:
  void Run() override {
    std::unique_lock<std::mutex> lock(hold_mutex_);
    released_cond_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }

 private:
  // Run uses these members on the other thread, so the thread must have finished before the object
  // is destroyed.
  std::mutex hold_mutex_;
  std::condition_variable released_cond_;
  bool released_ = false;
};

// An application whose master and client store the test gives.
class ClientsApp : public MinimalApp {
 public:
  // Counts the lookup even when master is null, which lets the test demand exactly one lookup in
  // the case without a master too.
  std::shared_ptr<Node> RefMasterMgr(int) override {
    ++master_lookups;
    return master;
  }
  NodeStoreClients* getClientNodes() const override { return &clients; }

  std::shared_ptr<Node> master;
  int master_lookups = 0;
  // Mutable because the const getClientNodes() hands out a non-const pointer to it.
  mutable NodeStoreClients clients{false};
};

// Keeps the order of the nodes, so comparing the result checks the order as well as the ids.
std::vector<uint32_t> IdsOf(const std::vector<std::shared_ptr<Node>>& nodes) {
  std::vector<uint32_t> ids;
  for (const auto& node : nodes) ids.push_back(node->num_id);
  return ids;
}

}  // namespace

// The client download against the stand-in's management server: a download
// with clients makes the store hold exactly them, an empty one or a failed
// one leaves the store as it was.
TEST(AbstractAppTest, DownloadAndSyncClientsWithoutSyncSession) {
  AbstractApp::did_runtime_check_ = true;
  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state{3};  // small pages: the download pages
  state.Install(cluster);
  const std::shared_ptr<Node> master = synctest::MgrNode(env, cluster.Listen(sim::SimRole::kMgr));
  LogCapture log(Log_DBG);
  // The change line belongs to the "states" topic.
  Logger::logger_->SetLogLevel(LogTopic_GENERAL, Log_WARN);
  struct Case {
    const char* what;
    bool master;
    std::vector<uint32_t> listed;  // the clients the master lists
    std::optional<sim::SimFault> fault;
    std::vector<uint32_t> returned;
    std::vector<uint32_t> stored;  // the store afterwards; it held 90 before
    const char* line;              // the one line written; nullptr: none
  };
  // The store holds only 90 at the start of each case. Listing 10, 20, 30 and 40 adds four nodes
  // and drops 90, hence added=4 removed=1; listing 90 alone changes nothing and so writes no line.
  const Case cases[] = {
      {"clients replace the store", true, {10, 20, 30, 40}, std::nullopt, {10, 20, 30, 40}, {10, 20, 30, 40},
       "[DBG] * Nodes added=4 removed=1 type=client"},
      {"the same clients again", true, {90}, std::nullopt, {90}, {90}, nullptr},
      {"no clients", true, {}, std::nullopt, {}, {90}, nullptr},
      {"a failed download", true, {10}, sim::SimFault::Control(sim::kSimUnhandledCode, "down"), {}, {90},
       "[WARN] * Failed to fetch client nodes. err=InternalError"},
      {"no master", false, {10}, std::nullopt, {}, {90}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimClusterDesc desc;
    for (uint32_t id : c.listed) desc.nodes.push_back(synctest::Desc(3, id, "c" + std::to_string(id)));
    state.Set(desc);
    // The cluster and the log outlive a case, so the fault, the recorded requests and the lines of
    // the previous one are dropped here. Otherwise "no master" would still find the warning of "a
    // failed download".
    cluster.ClearFaults();
    if (c.fault) cluster.SetGlobalFault(*c.fault);
    cluster.ClearRecords();
    log.Clear();
    // A new application for each case starts with an empty store and a lookup count of 0.
    ClientsApp app;
    if (c.master) app.master = master;
    // Without this node, a store left alone could not be told from one that was emptied.
    auto known = std::make_shared<Node>(env, "c90", 90, 0, 0, NicAddressList{}, nullptr);
    known->node_type = NODETYPE_Client;
    ASSERT_TRUE(app.clients.AddNode(known));

    EXPECT_EQ(IdsOf(app.DownloadAndSyncClientsWithoutSyncSession()), c.returned);
    EXPECT_EQ(IdsOf(app.clients.RefAllNodes()), c.stored);
    EXPECT_EQ(app.master_lookups, 1);
    if (!c.master) {
      EXPECT_TRUE(cluster.Requests(1017).empty());
    }
    // The lines of the download itself (the stand-in logs its connections).
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
      if (line.find(" DownloadAndSyncClientsWithoutSyncSession:") != std::string::npos) lines.push_back(line);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    // An ASSERT, because lines[0] is read below and must exist whenever a line is expected.
    ASSERT_EQ(lines.size(), c.line ? 1u : 0u) << all;
    if (!c.line) continue;
    const std::string line = c.line;
    // The expected text is compared in two parts, so whatever the logger puts between level and
    // message is ignored. For "[DBG] * Nodes added=4" the star is at 6: the line must begin with
    // "[DBG] " and contain "] Nodes added=4".
    const size_t star = line.find('*');
    EXPECT_EQ(lines[0].rfind(line.substr(0, star), 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("] " + line.substr(star + 2)), std::string::npos) << lines[0];
  }
}

TEST(AbstractAppTest, RefusedBeforeProgramEntry) {
  AbstractApp::did_runtime_check_ = false;
  EXPECT_THROW(MinimalApp(), InvalidConfigException);
  // Set back to true before the next construction, which would throw like the one above.
  AbstractApp::did_runtime_check_ = true;
  MinimalApp app;
  EXPECT_EQ(app.GetNodeType(), 0);
  EXPECT_EQ(app.CidrToId("10.0.0.0/8"), -1);
  EXPECT_EQ(app.IdToCidr(3), "");
  EXPECT_TRUE(app.sync_nic_list().empty());
  LogCapture log(Log_ERR);
  app.StartWorker(nullptr);
  EXPECT_EQ(log.Find("ERR", "BUG!!! Run here unexpected").size(), 1u);
}

TEST(AbstractAppTest, OpenFilesLimit) {
  struct Case {
    const char* configured;
    rlim_t soft;
    rlim_t hard;
    rlim_t want_soft;  // 0: not set
    rlim_t want_hard;
  };
  // Row by row: 65536 is lifted to 10000000, and the hard limit rises from 4096 with it; 50000000
  // raises the soft limit and keeps the larger hard limit of 90000000; a soft limit of 60000000 is
  // already above the request, so nothing is set.
  const Case cases[] = {
      {"65536", 1024, 4096, 10000000, 10000000},
      {"50000000", 20000000, 90000000, 50000000, 90000000},
      {"50000000", 60000000, 60000000, 0, 0},
  };
  for (const Case& c : cases) {
    AgentConfig config;
    ASSERT_EQ(config.rlimit_nofile.InitStr(c.configured, true, nullptr), LormErr_OK);
    rlimit set{};
    // Tells "set was not called" apart from a call with zeros.
    bool called = false;
    RlimitOps ops;
    ops.get = [&](rlimit* out) {
      out->rlim_cur = c.soft;
      out->rlim_max = c.hard;
      return 0;
    };
    ops.set = [&](const rlimit& limit) {
      set = limit;
      called = true;
      return 0;
    };
    AbstractApp::IncreaseRlimitNrFd(&config, ops);
    EXPECT_EQ(called, c.want_soft != 0) << c.configured << " " << c.soft;
    if (called) {
      EXPECT_EQ(set.rlim_cur, c.want_soft);
      EXPECT_EQ(set.rlim_max, c.want_hard);
    }
  }

  LogCapture log(Log_WARN);
  AgentConfig config;
  RlimitOps failing;
  failing.get = [](rlimit* out) {
    out->rlim_cur = out->rlim_max = 1024;
    return 0;
  };
  failing.set = [](const rlimit&) {
    errno = EPERM;
    return -1;
  };
  AbstractApp::IncreaseRlimitNrFd(&config, failing);
  EXPECT_EQ(log.Find("ERR", "Failed to increase rlimit_nofile old=1024 new=50000000 err=").size(), 1u);
  // Now reading fails too, while set still refuses. The function goes on with an old value of 0,
  // so this call's error line says old=0 and is not confused with the earlier old=1024 in the same
  // log.
  failing.get = [](rlimit*) {
    errno = EINVAL;
    return -1;
  };
  AbstractApp::IncreaseRlimitNrFd(&config, failing);
  EXPECT_EQ(log.Find("WARN", "SetFDLimit").size(), 1u);
  EXPECT_EQ(log.Find("ERR", "Failed to increase rlimit_nofile old=0 new=50000000").size(), 1u);
}

TEST(AbstractAppTest, OpenFilesLimitTakesTheHardLimitWhenTheWantedOneIsRefused) {
  // The kernel's rule: no soft limit above the hard one, and no hard limit
  // above `ceiling` (the old hard limit for an unprivileged process,
  // fs.nr_open for a privileged one).
  struct Case {
    rlim_t soft;
    rlim_t hard;
    rlim_t ceiling;
    rlim_t final_soft;
    bool raised_to_hard;  // the WARN line of the second try
  };
  // The default request of 50000000 is above each ceiling, so the first try is refused. In the
  // second row the next try sets soft to the hard limit, 256 to 1024. In the third the hard limit
  // stays 1048576 although the ceiling would allow twice that.
  const Case cases[] = {
      {1024, 524288, 524288, 524288, true},
      {256, 1024, 1024, 1024, true},
      {1024, 1048576, 1048576 * 2, 1048576, true},
      // Nothing to take: the soft limit is the hard one already.
      {1024, 1024, 1024, 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soft);
    LogCapture log(Log_WARN);
    AgentConfig config;
    // Shared by both lambdas: get reports what the last accepted set stored, and a refused set
    // leaves it untouched.
    rlimit limit{c.soft, c.hard};
    RlimitOps kernel;
    kernel.get = [&](rlimit* out) {
      *out = limit;
      return 0;
    };
    kernel.set = [&](const rlimit& wanted) {
      if (wanted.rlim_cur > wanted.rlim_max || wanted.rlim_max > c.ceiling) {
        errno = EPERM;
        return -1;
      }
      limit = wanted;
      return 0;
    };
    AbstractApp::IncreaseRlimitNrFd(&config, kernel);
    EXPECT_EQ(limit.rlim_cur, c.final_soft);
    EXPECT_EQ(limit.rlim_max, c.hard);
    // The refusal is logged as an error even when the second try then succeeds.
    EXPECT_EQ(log.Find("ERR", "Failed to increase rlimit_nofile old=" + std::to_string(c.soft) + " new=50000000").size(),
              1u);
    EXPECT_EQ(log.Find("WARN", "Raised rlimit_nofile to the hard limit old=" + std::to_string(c.soft) +
                                   " new=" + std::to_string(c.hard))
                  .size(),
              c.raised_to_hard ? 1u : 0u);
  }
}

TEST(AbstractAppTest, ModuleTerminationLogsOnlySlowModules) {
  LogCapture log(Log_WARN);
  SleepingThread fast(std::chrono::milliseconds(0));
  fast.Start();
  AbstractApp::WaitForModuleTermination(&fast);
  AbstractApp::WaitForModuleTermination(&fast);  // joined already: no second join
  AbstractApp::WaitForModuleTermination(nullptr);
  EXPECT_TRUE(log.Find("WARN", "module=").empty());

  // Long enough to be reported, yet short enough that the "Waiting" line appears just once.
  SleepingThread slow(std::chrono::milliseconds(2600));
  slow.Start();
  AbstractApp::WaitForModuleTermination(&slow);
  EXPECT_TRUE(slow.IsJoined());
  EXPECT_EQ(log.Find("WARN", "Waiting for module=sleeper to stop").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "module=sleeper stopped").size(), 1u);
}

// No module holds the stop for ever: the wait gives up after its limit,
// says so, and leaves the thread unjoined.
TEST(AbstractAppTest, ModuleTerminationGivesUpOnAModuleThatDoesNotStop) {
  LogCapture log(Log_WARN);
  HeldThread held;
  held.Start();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AbstractApp::WaitForModuleTermination(&held, std::chrono::milliseconds(2500)));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack under the limit of 2500 ms. The upper one is far below
  // the 60 seconds after which the thread would end by itself, so the return must come from the
  // limit.
  EXPECT_GE(waited, std::chrono::milliseconds(2400));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_FALSE(held.IsJoined());
  EXPECT_EQ(log.Find("WARN", "Waiting for module=held to stop").size(), 1u);
  EXPECT_EQ(log.Find("ERR", "module=held did not stop within 2500 ms").size(), 1u);
  EXPECT_TRUE(log.Find("WARN", "module=held stopped").empty());
  // The thread still runs on the members of held, so it is released and joined before held goes
  // out of scope.
  held.Release();
  EXPECT_TRUE(AbstractApp::WaitForModuleTermination(&held));
  EXPECT_TRUE(held.IsJoined());
}

TEST(AbstractAppTest, WorkInformationTable) {
  AbstractApp::did_runtime_check_ = true;
  MinimalApp app;
  auto busy = std::make_shared<WorkInfo>(0, "w1");
  auto idle = std::make_shared<WorkInfo>(0, "w2");
  auto gone = std::make_shared<WorkInfo>(0, "w3");
  WorkInfoTableWork work;
  work.SetWorkInfo(busy);
  app.RegisterWorkInfo(busy);
  app.RegisterWorkInfo(idle);
  app.RegisterWorkInfo(gone);
  // Drops the test's own reference after registration; the table must then show no row for w3.
  gone.reset();

  std::vector<std::string> header = {"old"};
  std::list<std::vector<std::string>> rows = {{"kept"}};
  app.GetWorkInfo(0, header, rows);
  EXPECT_EQ(header, (std::vector<std::string>{"start_time", "name", "op_type", "used_ms", "details", "from"}));
  // The old header is replaced, but rows are appended: "kept" stays first and one row follows for
  // w1. The idle w2, which has no work, gets none.
  ASSERT_EQ(rows.size(), 2u);
  const auto& row = rows.back();
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[1], "w1");
  EXPECT_EQ(row[2], "WorkInfoTableWork");
  EXPECT_EQ(row[4], "details of the work");
  EXPECT_EQ(row[5], "");

  rows.clear();
  // The first argument is a minimum running time: with 0 the work was listed, with 3600000 it is
  // left out because it has only just begun.
  app.GetWorkInfo(3600 * 1000, header, rows);
  EXPECT_TRUE(rows.empty());
}

TEST(AbstractAppTest, HighestFeatureBit) {
  const unsigned features[] = {3, 9, 1};
  EXPECT_EQ(AbstractApp::GetHighestBitInFeatures(features, 3), 9u);
  EXPECT_EQ(AbstractApp::GetHighestBitInFeatures(features, 0), 0u);

  struct Case {
    std::vector<unsigned> features;
    uint32_t bits;
    std::vector<uint32_t> set;
  };
  // The size needed is the highest feature plus one: 9 gives 10 bits. An empty list counts as
  // highest 0 and gives 1 bit with nothing set, and the duplicate {0, 0} sets bit 0 once.
  const Case cases[] = {{{3, 9, 1}, 10, {1, 3, 9}}, {{}, 1, {}}, {{0, 0}, 1, {0}}};
  for (const Case& c : cases) {
    BitStore store;
    store.SetSize(64);
    // A leftover from earlier use: the conversion must shrink the store and lose this bit. For 10
    // bits the size has to stay below 42, which the initial 64 would not.
    store.SetBit(40, true);
    AbstractApp::ConvertFeaturesToBitStore(c.features.data(), static_cast<unsigned>(c.features.size()), &store);
    // The store rounds its size up to whole words.
    EXPECT_GE(store.Size(), c.bits);
    EXPECT_LT(store.Size(), c.bits + 32);
    std::vector<uint32_t> set;
    for (uint32_t bit = 0; bit < store.Size(); bit++)
      if (store.GetBit(bit)) set.push_back(bit);
    EXPECT_EQ(set, c.set);
  }
}

TEST(AbstractAppTest, OutOfMemoryHandlerWritesFixedTextAndThrows) {
  LogCapture log(Log_ERR);
  testing::internal::CaptureStderr();
  // Set after the capture has begun, since starting it may itself change errno, and the handler
  // prints the last value.
  errno = ENOMEM;
  EXPECT_THROW(AbstractApp::HandleOutOfMemFromNew(), std::bad_alloc);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string want =
      "Failed to allocate memory via \"new\" operator. Will try to log a backtrace and then throw a bad_alloc "
      "exception...\nLast errno value: " +
      std::to_string(ENOMEM) + "\n";
  EXPECT_EQ(err, want);
  // The same text reaches the log file, written without the logger's
  // formatting (which would allocate).
  std::string written;
  // The wanted text spans two lines, so the captured lines are joined again with line breaks
  // before the search.
  for (const auto& line : log.Lines()) written += line + "\n";
  EXPECT_NE(written.find(want), std::string::npos) << written;
}
