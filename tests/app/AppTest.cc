/*
 * Runs the whole agent application inside the test process, on a fake host, and judges it by its
 * result code, its log and what its accessors return. A test either asks for the stop before Run,
 * so that start-up passes straight into shutdown on the calling thread, or runs the application on
 * a second thread, waits for "Joining modules" in the log, and then stops and joins it. A fake
 * configuration source takes the place of the download where a test needs settings, or needs
 * start-up to go on without a management server. The result codes tell the endings apart: 0 for a
 * normal stop, 1 for a refused configuration or host, 2 for a module that could not be
 * initialised, and 3 for other exceptions. The logger and the S3 library are process-wide, so some
 * tests also check that they are gone once the application is destroyed.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "api/GrpcServer.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/SignalWaiter.h"
#include "app/Version.h"
#include "common/config/Config.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/TimerQueue.h"
#include "common/threading/Work.h"
#include "common/toolkit/Logger.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/ThreadName.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/rdma/RdmaSettings.h"
#include "net/rpc/MsgLib.h"
#include "nodes/LocalRequestHandler.h"
#include "nodes/Node.h"
#include "nodes/NodeEnv.h"
#include "nodes/sync/NodeStoreClients.h"
#include "recycle/RecycleWorkers.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3Store.h"
#include "s3/client/Api.h"
#include "stats/StatsOperator.h"
#include "support/HeldPort.h"
#include "support/ReceiverAnswers.h"
#include "support/WaitUntil.h"
#include "task/TaskEngine.h"

namespace app_test {
namespace {

using std::chrono::milliseconds;

// Answers each download with the same settings, or with a plain failure that leaves the output
// untouched. The application calls it from its own threads while the test reads the counters,
// hence the atomics. The settings need no lock, as nothing changes them after construction.
class FakeConfigSource : public DynamicConfigSource {
 public:
  explicit FakeConfigSource(Settings settings, bool ok = true) : settings_(std::move(settings)), ok_(ok) {}
  bool DownloadConfigMap(NodeType type, unsigned id, Settings& out) override {
    last_type = type;
    last_id = id;
    calls++;
    if (!ok_) return false;
    out = settings_;
    return true;
  }
  std::atomic<int> calls{0};
  std::atomic<int> last_type{0};
  // Starts at a value no test expects, so that reading 0 later proves a call was made with id 0.
  std::atomic<unsigned> last_id{99};

 private:
  Settings settings_;
  bool ok_;
};

// How long a test waits for the application's threads to get somewhere.
constexpr milliseconds kWaitLimit(10000);

class AppTest : public testing::Test {
 protected:
  // The flag is static and is set before each test, ahead of the construction of any App in it.
  void SetUp() override { AbstractApp::did_runtime_check_ = true; }
};

// Runs `app` on a thread of its own, as the program entry runs it on the
// initial thread, and waits, bounded, until its modules run.
std::thread RunUntilJoining(App& app, const FakeHost& host) {
  // The thread holds a reference to the application, so the caller must join it before the App
  // goes out of scope. The current application is set on this thread first, before Run does any
  // work there.
  std::thread main([&app] {
    Thread::SetCurrentApp(&app);
    app.Run();
  });
  // A timeout is recorded as a failure but the thread is still returned, because the caller has to
  // stop and join it. Destroying a joinable std::thread would end the whole test process.
  EXPECT_TRUE(WaitUntil([&] { return host.Log().find("Joining modules") != std::string::npos; }, kWaitLimit));
  return main;
}

// Runs an application whose stop was asked for before it started: the whole
// start-up runs, then it joins at once.
int RunToEnd(App& app) {
  // The request has to come before Run, which would otherwise block in the join. Because Run
  // returns on the caller's own thread, the accessors can be read afterwards without waiting for
  // anything.
  app.StopModules();
  app.Run();
  return app.getAppResult();
}

// For result 1 the whole text on standard error is compared, including the version and the hint at
// the configuration file. The malformed YAML section takes another path, through an exception, and
// ends with result 3.
TEST_F(AppTest, StartupFailuresAndTheirFrames) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int result;
    std::string error;
  };
  FakeHost host;
  // The parent directories do not exist, so opening the log file fails whatever rights the test
  // runs with.
  const std::string unwritable_log = host.Dir().File("no/such/dir/agent.log");
  // Well-formed YAML with a plain word where the network section should be, so reading the file
  // succeeds and using the section is what fails.
  const std::string bad_yaml = host.Dir().Write("bad.yaml", "network: word\n");
  const Case cases[] = {
      {"no cluster addr", {"cluster_addr="}, 1, "cluster addr undefined"},
      {"unknown key", {"no_such_key=1"}, 1, "The config argument 'no_such_key' is invalid"},
      {"bad local ip", {"local_ip=word"}, 1, "Invalid local_ip=word"},
      {"node id 0", {"local_ip=10.1.0.0"}, 1, "Invalid local_node_id=0"},
      {"log file", {"log_file=" + unwritable_log}, 1, "Failed to open " + unwritable_log},
      {"malformed network section", {"yaml_cfg_file=" + bad_yaml}, 3, ""},
  };
  for (const Case& c : cases) {
    Args args(host.Args(c.extra));
    App app(args.argc(), args.argv(), host.Platform());
    // Capturing begins after the App is built, so the comparison covers just what Run prints. It
    // has to be ended in each round before the next one begins.
    testing::internal::CaptureStderr();
    app.Run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.getAppResult(), c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(err, "\nError: " + c.error + "\n\nlorm-agent version: " + AgentVersion() +
                         "\nRefer to the default config file (/etc/lorm/lorm-agent.conf)\n\n")
          << c.name;
    } else {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. The rest of the message is left open.
      EXPECT_EQ(err.rfind("\nUnrecoverable error: ", 0), 0u) << c.name << ": " << err;
    }
  }
  // Each App of the loop has been destroyed by now. A start-up that broke off early must not leave
  // the global logger pointer set, or the next application in the process would meet it.
  EXPECT_EQ(Logger::logger_, nullptr);
}

// These failures come late enough for the log to be open, so the reason must appear on standard
// error and a FATAL line must appear in the log as well.
TEST_F(AppTest, HostConditionsThatEndStartup) {
  struct Case {
    const char* name;
    // Gets the host and the platform made from it, because some conditions are set on the one and
    // some on the other.
    std::function<void(FakeHost&, AppPlatform&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"only loopback",
       [](FakeHost& host, AppPlatform& platform) {
         host.interfaces = {FakeIface("lo", "127.0.0.1", 1, true)};
         // The platform is taken again after the interface list was replaced, so that it is made
         // from the new list.
         platform = host.Platform();
       },
       "Couldn't find any usable nic"},
      {"core pattern not writable",
       [](FakeHost& host, AppPlatform& platform) { platform.sys.core_pattern_file = host.Dir().File("missing"); },
       "Failed to enable core dump."},
  };
  for (const Case& c : cases) {
    FakeHost host;
    AppPlatform platform = host.Platform();
    c.change(host, platform);
    Args args(host.Args());
    App app(args.argc(), args.argv(), platform);
    testing::internal::CaptureStderr();
    app.Run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.getAppResult(), 1) << c.name;
    EXPECT_NE(err.find("\nError: " + c.error + "\n"), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(host.Log().find("[FATAL]"), std::string::npos) << c.name;
  }
}

TEST_F(AppTest, StartupSummaryAndWorkerList) {
  FakeHost host;
  Args args(host.Args({"log_level=4"}));
  App app(args.argc(), args.argv(), host.Platform());
  ASSERT_EQ(RunToEnd(app), 0);
  // The order matters as well as the names: two general workers come first, then one each of the
  // direct, submit and receiver workers, as the list of the application holds them.
  std::vector<std::string> names;
  for (const auto& worker : app.workers()) names.push_back(worker->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"w1", "w2", "dw1", "subw1", "websrv1"}));
  EXPECT_EQ(app.local_node_id(), 513);
  EXPECT_EQ(app.GetNodeType(), NODETYPE_Agent);

  std::string log = host.Log();
  const char* in_order[] = {"local_node_id=513",
                            "Initializing modules",
                            "version=",
                            "local_node=agent.513.513",
                            "Nics details for conn pool",
                            "addr=eth0<ip: 10.1.2.3;",
                            "The config item size is",
                            "Start modules",
                            "Joining modules",
                            "All modules stopped. Exiting now!"};
  // Each search begins where the previous text was found, so a text that appears only earlier in
  // the log counts as missing. Starting at the find itself, not after it, lets two neighbouring
  // texts stand on one line.
  size_t at = 0;
  for (const char* line : in_order) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

// What the connection pools and RDMA sockets read of the application: its
// RDMA settings (sockets outside it keep the built-in values) and the local
// node's text for their error lines.
TEST_F(AppTest, PoolsAndRdmaSocketsReadTheRunningApplication) {
  FakeHost host;
  Args args(host.Args({"rdma_timeout_ms=1234", "rdma_buf_num=12"}));
  {
    // The inner scope ends the application before the built-in settings are read again below.
    App app(args.argc(), args.argv(), host.Platform());
    ASSERT_EQ(RunToEnd(app), 0);
    ASSERT_NE(app.node_env(), nullptr);
    RdmaConfigValues values = app.node_env()->rdma_settings().Values();
    EXPECT_EQ(values.rdma_timeout_ms, 1234u);
    EXPECT_EQ(values.rdma_buf_num, 12u);
    EXPECT_EQ(values.rdma_submit_size_kb, 0u);  // a server setting the agent does not register
    // Not given in the arguments, so this is the value the application's configuration holds by
    // default.
    EXPECT_EQ(values.rdma_conn_timeout_ms, 1000u);
    EXPECT_EQ(app.node_env()->LocalNodeToStr(), app.local_node()->ToStr());
    // Keeps the comparison above from passing on two empty texts.
    EXPECT_NE(app.local_node()->ToStr(), "");
  }
  // The 1234 ms of the application must not have leaked into the settings that sockets outside it
  // use. They still equal those of a freshly built RdmaConfigValues.
  EXPECT_EQ(RdmaSettings::BuiltIn().Values().rdma_timeout_ms, RdmaConfigValues().rdma_timeout_ms);
}

TEST_F(AppTest, TwoAddressesInOnePlaneTurnOnMultiChannel) {
  struct Case {
    std::vector<InterfaceAddress> ifaces;
    bool want;
  };
  const Case cases[] = {
      {{FakeIface("eth0", "10.1.2.3", 2), FakeIface("eth1", "10.1.9.9", 3)}, true},
      {{FakeIface("eth0", "10.1.2.3", 2), FakeIface("eth1", "fd00::1", 2)}, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.interfaces = c.ifaces;
    Args args(host.Args());
    App app(args.argc(), args.argv(), host.Platform());
    ASSERT_EQ(RunToEnd(app), 0);
    EXPECT_EQ(app.getConfig()->enable_multi_channel.Val(), c.want);
    // The log line must appear exactly when the option was changed, so the off case also checks
    // that nothing was announced.
    EXPECT_EQ(host.Log().find("update enable_multi_channel value=true") != std::string::npos, c.want);
  }
}

TEST_F(AppTest, NetworkPlaneOfAnAddress) {
  struct Case {
    const char* planes;
    std::vector<std::pair<const char*, const char*>> lookups;
  };
  const Case cases[] = {
      {"net_configs: []\n", {{"10.0.0.5", ""}}},
      {"net_configs:\n"
       "  - net_name: b\n    cidr:\n      ipv4: 10.0.0.0/8\n"
       "  - net_name: c\n    cidr:\n      ipv4: 192.168.0.0/16\n      ipv6: fd00::/8\n",
       {{"10.0.0.5", "b"},
        {"::ffff:10.0.0.5", "b"},
        {"127.0.0.1", "b"},
        {"192.168.1.1", "c"},
        {"fd00::7", "c"},
        {"11.0.0.1", ""}}},
      // A plane without a usable CIDR takes every address a smaller name does not.
      {"net_configs:\n"
       "  - net_name: a\n    cidr:\n      ipv4: 10.0.0.0/8\n"
       "  - net_name: z\n    cidr:\n      ipv4: nonsense\n",
       {{"10.0.0.5", "a"}, {"11.0.0.1", "z"}}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.SetPlanes(c.planes);
    Args args(host.Args());
    App app(args.argc(), args.argv(), host.Platform());
    ASSERT_EQ(RunToEnd(app), 0) << c.planes;
    for (const auto& [ip, want] : c.lookups) {
      IpAddr addr;
      // The lookup takes a parsed address, so a text that does not parse would say nothing about
      // the planes. It ends the test instead.
      ASSERT_TRUE(SocketTk::IpstrToAddr(ip, &addr)) << ip;
      EXPECT_EQ(app.QueryCidrByIp(addr), want) << ip << " in " << c.planes;
    }
  }
}

TEST_F(AppTest, ConfigurationCycleAppliesSettingsAtStartAndRepeats) {
  FakeHost host;
  Args args(host.Args());
  App app(args.argc(), args.argv(), host.Platform());
  auto source = std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{{"log_level", "5"}});
  // Ownership moves to the application on the next line. The plain pointer stays usable for as
  // long as the App lives, which here is to the end of the test.
  FakeConfigSource* fake = source.get();
  app.SetDynamicConfigSource(std::move(source));

  std::thread main = RunUntilJoining(app, host);
  // The first download runs synchronously before the workers start.
  EXPECT_GE(fake->calls.load(), 1);
  // The download asks as an agent and with id 0, not with the node id the application derives for
  // itself.
  EXPECT_EQ(fake->last_type.load(), NODETYPE_Agent);
  EXPECT_EQ(fake->last_id.load(), 0u);
  // The setting arrives as the text "5" and must already be in force in the running logger, not
  // just stored in the configuration.
  EXPECT_EQ(Logger::logger_->GetLogLevel(LogTopic_STATES), 5);
  // The count rising to 2 shows that the cycle repeats on its own, since the test triggers no
  // download.
  EXPECT_TRUE(WaitUntil([&] { return fake->calls.load() >= 2; }, kWaitLimit));
  app.StopModules();
  main.join();
  EXPECT_EQ(app.getAppResult(), 0);
  std::string log = host.Log();
  EXPECT_NE(log.find("Set config key=log_level value=5 err=OK"), std::string::npos);
  EXPECT_NE(log.find("Sync config finished"), std::string::npos);
  EXPECT_NE(log.find("Config queue stopped"), std::string::npos);
}

// The worker settings of the configuration cycle reach the works the
// application's workers run and the queues' fetches: the application serves
// them to the threading layer, from its configuration.
TEST_F(AppTest, WorkersAndQueuesTakeTheWorkerSettingsOfTheConfiguration) {
  FakeHost host;
  Args args(host.Args());
  App app(args.argc(), args.argv(), host.Platform());
  // The values travel as text and are read back as numbers and a flag: "750" becomes 750, "2500"
  // becomes 2500 and "false" switches the last setting off.
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(
      DynamicConfigSource::Settings{{"queue_threshold_ms", "750"},
                                    {"calc_threshold_ms", "2500"},
                                    {"resync_oplog_delay_ignore_readonly_io", "false"}}));
  std::thread main = RunUntilJoining(app, host);

  // Hands the thresholds its worker gave it to the test.
  class ThresholdProbe : public Work {
   public:
    explicit ThresholdProbe(std::promise<std::pair<uint64_t, uint64_t>>& seen) : seen_(seen) {}
    // The two thresholds are members of the work itself. Reading them here, on the worker thread,
    // shows what was handed to the work before it was processed, and not what the configuration
    // says at some other time.
    void Process(char*, unsigned, char*, unsigned) override {
      seen_.set_value({queue_threshold_ms, calc_threshold_ms});
    }

   private:
    std::promise<std::pair<uint64_t, uint64_t>>& seen_;
  };
  std::promise<std::pair<uint64_t, uint64_t>> seen;
  // The test keeps no pointer to the work, which belongs to the queue from here on. The promise is
  // held by reference, so it has to stay alive until the work has run.
  app.work_queue()->AddDirectWork(new ThresholdProbe(seen));
  // Taking the future after queueing is fine: if the worker has already set the value, the promise
  // keeps it for the future.
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Compared first as the worker delivered them, then as the application answers for them, so a
  // break in either half of the path shows up by itself.
  EXPECT_EQ(result.get(), (std::pair<uint64_t, uint64_t>{750, 2500}));
  EXPECT_EQ(app.QueueThresholdMs(), 750u);
  EXPECT_EQ(app.CalcThresholdMs(), 2500u);
  EXPECT_FALSE(app.ResyncOplogDelayIgnoreReadonlyIo());
  app.StopModules();
  main.join();
  EXPECT_EQ(app.getAppResult(), 0);
}

// The test does not ask for a stop. Reporting the exception must bring the application down by
// itself, otherwise the join of the main thread would hang.
TEST_F(AppTest, ModuleFailureStopsWithResultThree) {
  FakeHost host;
  Args args(host.Args());
  App app(args.argc(), args.argv(), host.Platform());
  // No management server here: start-up must not wait for one.
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  std::thread main = RunUntilJoining(app, host);
  std::thread failing([&] {
    // The log names the failing module by the name of the thread that reports the exception, so
    // the name has to be set before the call.
    ThreadName::SetCurrent("failing");
    std::runtime_error error("disk on fire");
    app.HandleModuleException(error);
  });
  failing.join();
  main.join();
  EXPECT_EQ(app.getAppResult(), 3);
  std::string log = host.Log();
  EXPECT_NE(log.find("The module [failing] encountered an unrecoverable error. sys_err="), std::string::npos);
  EXPECT_NE(log.find("exception_msg=disk on fire"), std::string::npos);
  EXPECT_NE(log.find("Shutting down"), std::string::npos);
  EXPECT_NE(log.find("All modules stopped. Exiting now!"), std::string::npos);
}

// A UDP server that does not stop when asked, until the test releases it.
class StubbornUdpServer : public UDPServer {
 public:
  using UDPServer::UDPServer;
  void TerminateSelf() override {}
  // The qualified call goes to the base class directly. An unqualified one would reach the empty
  // override above, and the server would keep running.
  void Release() { UDPServer::TerminateSelf(); }
};

// No module holds the stop for ever: the one that does not stop is waited
// for up to the stop limit, named, and the run ends without it.
TEST_F(AppTest, AModuleThatDoesNotStopIsGivenUpOnAfterTheStopLimit) {
  FakeHost host;
  Args args(host.Args());
  AppPlatform platform = host.Platform();
  platform.module_stop_limit = milliseconds(2500);
  // Written by the factory, which runs on the application's thread, and read by the test's thread,
  // hence atomic.
  std::atomic<StubbornUdpServer*> udp{nullptr};
  platform.make_udp_server = [&udp](NetFilter* filter, const NicAddressList& nics, AckCache* acks, unsigned short,
                                    const UdpServerEnv& env) -> std::unique_ptr<UDPServer> {
    // The environment arrives as const, so a copy is changed. The server is built with
    // multi-channel off and with port 0, which lets the system pick a free port instead of the
    // configured one.
    UdpServerEnv single = env;
    single.enable_multi_channel = false;
    auto server = std::make_unique<StubbornUdpServer>(filter, nics, acks, 0, single);
    udp = server.get();
    return server;
  };
  App app(args.argc(), args.argv(), platform);
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  // std::thread has no join with a time limit. The flag, set after Run returns, gives the test
  // something it can wait for with a bound.
  std::atomic<bool> ended{false};
  std::thread main([&] {
    Thread::SetCurrentApp(&app);
    app.Run();
    ended = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return host.Log().find("Joining modules") != std::string::npos; }, kWaitLimit));
  app.StopModules();
  // The outcome is kept and checked later, because a failure here must not skip the release and
  // the join below. The 30 seconds leave ample room above the stop limit of 2.5 seconds.
  const bool ended_by_itself = WaitUntil([&] { return ended.load(); }, milliseconds(30000));
  // The server goes now in any case, so that the run can end.
  ASSERT_NE(udp.load(), nullptr);
  udp.load()->Release();
  main.join();
  // Run has returned without waiting for this server's thread, so the test waits for it here. The
  // App, which made the server through the factory, must not be destroyed while that thread still
  // runs.
  EXPECT_TRUE(udp.load()->TimedJoin(10000));
  EXPECT_TRUE(ended_by_itself);
  EXPECT_EQ(app.UnstoppedModules(), std::vector<std::string>{"udpsrv"});
  // Giving up on a module is not counted as a failure: the result stays 0, and the difference
  // shows in the list of unstopped modules and in the closing log line.
  EXPECT_EQ(app.getAppResult(), 0);
  std::string log = host.Log();
  EXPECT_NE(log.find("Waiting for module=udpsrv to stop"), std::string::npos) << log;
  EXPECT_NE(log.find("module=udpsrv did not stop within 2500 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("Exiting now without the modules that did not stop. modules=udpsrv"), std::string::npos);
  EXPECT_EQ(log.find("All modules stopped. Exiting now!"), std::string::npos);
}

TEST_F(AppTest, ABusyReceiverPortStopsWithResultTwo) {
  // A listener of the test's own holds the port the receiver asks for.
  HeldPort held;
  // Port 0 would mean that nothing is held, and the receiver would then have no conflict to run
  // into.
  ASSERT_NE(held.Port(), 0);
  const std::string port = std::to_string(held.Port());

  FakeHost host;
  Args args(host.Args({"websrv_port=" + port}));
  App app(args.argc(), args.argv(), host.Platform());
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  std::atomic<bool> ended{false};
  std::thread main([&] {
    Thread::SetCurrentApp(&app);
    app.Run();
    ended = true;
  });
  bool stopped_by_itself = WaitUntil([&] { return ended.load(); }, kWaitLimit);
  // If the application did not end by itself, it is stopped here so that the join cannot block for
  // ever. The failure is still reported, through the value kept above.
  if (!stopped_by_itself) app.StopModules();
  main.join();
  EXPECT_TRUE(stopped_by_itself);
  // A module that cannot be initialised gives 2, which sets it apart from the 3 of a module that
  // fails while running.
  EXPECT_EQ(app.getAppResult(), 2);
  std::string log = host.Log();
  EXPECT_NE(log.find("[ERR] "), std::string::npos);
  // On Linux, errno 98 is EADDRINUSE, the answer to binding a port that another socket holds.
  EXPECT_NE(log.find("Failed to bind port=" + port + ", errno=98"), std::string::npos) << log;
  EXPECT_NE(log.find("The module [webserver] encountered an unrecoverable error."), std::string::npos) << log;
  EXPECT_NE(log.find("exception_msg=Unable to initialize the web server."), std::string::npos) << log;
  EXPECT_NE(log.find("All modules stopped. Exiting now!"), std::string::npos);
}

TEST_F(AppTest, TheReceiverAnswersThroughTheHttpQueueAndTicksOnAlarm) {
  FakeHost host;
  Args args(host.Args({"log_level=4"}));
  AppPlatform platform = host.Platform();
  // Shared ownership, because the callback is copied along with the platform and runs on the
  // application's threads, while the test reads the count.
  auto alarms = std::make_shared<std::atomic<int>>(0);
  // Takes the place of the real alarm call, so no SIGALRM is raised in the test process. Only
  // requests for 60 seconds are counted, so a different interval would leave the count too low.
  platform.websrv.tick.alarm = [alarms](unsigned seconds) {
    if (seconds == 60) (*alarms)++;
  };
  App app(args.argc(), args.argv(), platform);
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  std::thread main = RunUntilJoining(app, host);
  // The port is not known in advance. It stays 0 until the receiver has bound its socket.
  ASSERT_TRUE(WaitUntil([&] { return app.getWebServer()->BoundPort() != 0; }, kWaitLimit));

  // One request on a connection of its own; the answer as received.
  auto post = [&app](const std::string& body) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(app.getWebServer()->BoundPort());
    std::string answer;
    // On a failed connection the empty answer is returned, which matches none of the expected
    // responses and so fails the comparison at the caller.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd);
      return answer;
    }
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buf[256];
      timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      // Reads until the receiver closes the connection, where recv gives 0, or until the 10 second
      // limit or an error, where it gives -1. The answer may therefore arrive in several pieces,
      // and the full text includes the closing of the connection.
      for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
  };
  EXPECT_EQ(post(R"({"Event":"s3:TestEvent"})"), kOkClose);
  // An empty request is answered according to the state of the management API, so the API must
  // have started first. Asking too early could give the 500 that is expected further down.
  ASSERT_TRUE(WaitUntil([&] { return app.grpc_server()->State() == GrpcServer::kStateStarted; }, kWaitLimit));
  EXPECT_EQ(post(""), kOkClose);
  // While the management API is down (after a network loss, say), an empty
  // request is answered 500.
  app.grpc_server()->StopGrpc(true);
  EXPECT_EQ(post(""), kInternal);
  app.grpc_server()->StartGrpc(true);
  // The answer follows the present state of the API: it goes back to success after the restart,
  // with no new start of the receiver.
  EXPECT_EQ(post(""), kOkClose);

  // The signal thread hands SIGALRM to the receiver, which ticks and asks
  // for the next alarm.
  EXPECT_EQ(alarms->load(), 1);
  // The handler is called directly, so no signal has to be sent to the process. The count was 1
  // from start-up, and the tick raises it to 2, on another thread, which is why the next line
  // waits.
  SignalWaiter waiter(app);
  waiter.SignalHandler(SIGALRM);
  EXPECT_TRUE(WaitUntil([&] { return alarms->load() == 2; }, kWaitLimit));
  app.StopModules();
  main.join();
  EXPECT_EQ(app.getAppResult(), 0);
  std::string log = host.Log();
  EXPECT_NE(log.find("webserver listen port:"), std::string::npos);
  EXPECT_NE(log.find("Webserver module stopped"), std::string::npos);
}

// What the application answers for each operation of its locator, through
// the base class every thread reaches it by and through the App itself: its
// own objects, the defaults it keeps, and an ERR line naming the operation
// for those that nothing may reach.
TEST_F(AppTest, LocatorAnswers) {
  FakeHost host;
  Args args(host.Args());
  App app(args.argc(), args.argv(), host.Platform());
  ASSERT_EQ(RunToEnd(app), 0);
  // The same object seen through its base class, so that the calls below go through the virtual
  // operations.
  AbstractApp& base = app;
  ASSERT_TRUE(app.getMetaNodes()->AddNodeEx(
      std::make_shared<Node>(app.getMetaNodes()->env(), "mds11", 11, 0, 0, NicAddressList{}, nullptr), nullptr));
  // Added in descending order on purpose: the lists below must come out as 7 and then 21, by
  // number and not by insertion.
  for (uint32_t id : {21u, 7u}) {
    ASSERT_TRUE(app.getStorageNodes()->AddNodeEx(
        std::make_shared<Node>(app.getStorageNodes()->env(), "oss" + std::to_string(id), id, 0, 0, NicAddressList{},
                               nullptr),
        nullptr));
  }

  // Turns a store pointer into a word, so that a failing row prints which store came back instead
  // of an address.
  auto store = [&](const AbstractNodeMap* found) -> std::string {
    const std::pair<const AbstractNodeMap*, const char*> stores[] = {{app.getMetaNodes(), "meta"},
                                                                     {app.getStorageNodes(), "storage"},
                                                                     {app.getClientNodes(), "client"},
                                                                     {app.mgr_nodes(), "mgr"}};
    for (const auto& [known, name] : stores)
      if (found == known) return name;
    return found ? "another" : "null";
  };
  // "the App's" when both name one existing object.
  auto same = [](const auto* got, const auto* field) -> std::string {
    // Checked before the comparison, because two null pointers would otherwise count as one and
    // the same object.
    if (!got) return "null";
    return got == field ? "the App's" : "another";
  };
  auto null = [](const void* got) -> std::string { return got ? "set" : "null"; };
  auto flag = [](bool value) -> std::string { return value ? "true" : "false"; };
  // The list after appending to one that already holds an entry.
  auto names = [](const std::function<void(std::list<std::string>*)>& append) {
    // The entry already in the list must still be first afterwards. An operation that cleared the
    // list, or put its names in front, would change the text.
    std::list<std::string> list = {"kept"};
    append(&list);
    std::string text;
    for (const std::string& name : list) text += (text.empty() ? "" : ",") + name;
    return text;
  };
  auto ids = [](const std::function<void(std::list<unsigned>*)>& append) {
    // The same check for numbers, with 99 as the entry that has to survive.
    std::list<unsigned> list = {99};
    append(&list);
    std::string text;
    for (unsigned id : list) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
  };
  auto engine = [](const task::TaskEngine* found) -> std::string {
    if (!found) return "null";
    if (found->type() == task::TaskType::kTiering) return "tiering";
    if (found->type() == task::TaskType::kBucketlink) return "bucketlink";
    return "another";
  };

  // The answer is a function and is called only when its row is reached, so a row may change the
  // application first. The operation's name serves as the failure message.
  struct Row {
    const char* op;
    std::function<std::string()> answer;
    std::string want;
  };
  // The client store shows how the two lookups differ: the one for servers gives null for the
  // client type, the general one gives the client store.
  const Row rows[] = {
      {"getServerStoreFromType(mds)", [&] { return store(app.getServerStoreFromType(NODETYPE_Meta)); }, "meta"},
      {"getServerStoreFromType(oss)", [&] { return store(app.getServerStoreFromType(NODETYPE_Storage)); }, "storage"},
      {"getServerStoreFromType(client)", [&] { return store(app.getServerStoreFromType(NODETYPE_Client)); }, "null"},
      {"getServerStoreFromType(mgr)", [&] { return store(app.getServerStoreFromType(NODETYPE_Mgmt)); }, "mgr"},
      {"getServerStoreFromType(agent)", [&] { return store(app.getServerStoreFromType(NODETYPE_Agent)); }, "null"},
      {"getAbstractNodeMapFromType(mds)", [&] { return store(base.getAbstractNodeMapFromType(NODETYPE_Meta)); },
       "meta"},
      {"getAbstractNodeMapFromType(oss)", [&] { return store(base.getAbstractNodeMapFromType(NODETYPE_Storage)); },
       "storage"},
      {"getAbstractNodeMapFromType(client)", [&] { return store(base.getAbstractNodeMapFromType(NODETYPE_Client)); },
       "client"},
      {"getAbstractNodeMapFromType(mgr)", [&] { return store(base.getAbstractNodeMapFromType(NODETYPE_Mgmt)); }, "mgr"},
      {"getAbstractNodeMapFromType(0)", [&] { return store(base.getAbstractNodeMapFromType(NODETYPE_Invalid)); },
       "null"},
      {"getStorageNodesAsStringList",
       [&] { return names([&](std::list<std::string>* list) { app.getStorageNodesAsStringList(list); }); },
       "kept,oss7,oss21"},
      {"getMetaNodesAsStringList",
       [&] { return names([&](std::list<std::string>* list) { app.getMetaNodesAsStringList(list); }); }, "kept,mds11"},
      {"getStorageNodeNumIDs", [&] { return ids([&](std::list<unsigned>* list) { app.getStorageNodeNumIDs(list); }); },
       "99,7,21"},
      {"getMetaNodeNumIDs", [&] { return ids([&](std::list<unsigned>* list) { app.getMetaNodeNumIDs(list); }); },
       "99,11"},
      {"mds_map_general", [&] { return null(base.mds_map_general()); }, "null"},
      {"cidr_states_map", [&] { return std::to_string(base.cidr_states_map().size()); }, "0"},
      {"switch_master_job", [&] { return null(base.switch_master_job()); }, "null"},
      {"BlockOsdNotify",
       [&] {
         // Nothing can be read back from this operation. The row checks that the call returns, and
         // the scan of the log at the end checks that it raised no unexpected-operation line.
         base.BlockOsdNotify(3);
         return "no effect";
       },
       "no effect"},
      {"NotifyMasterToBlock",
       [&] {
         base.NotifyMasterToBlock(NODETYPE_Storage, 3, true);
         return "no effect";
       },
       "no effect"},
      {"IsMaster", [&] { return flag(base.IsMaster()); }, "false"},
      {"AppStoreInit", [&] { return flag(base.AppStoreInit(true, true, true)); }, "true"},
      {"AppStoreUnsetReloaded",
       [&] {
         base.AppStoreUnsetReloaded();
         return "no effect";
       },
       "no effect"},
      {"GetStatefulMsgSvrByFD", [&] { return null(base.GetStatefulMsgSvrByFD(3)); }, "null"},
      {"UpdateNodeStatsClientUuid", [&] { return std::to_string(base.UpdateNodeStatsClientUuid(7, "uuid")); }, "0"},
      {"DeleteNodeStatsRecord", [&] { return std::to_string(base.DeleteNodeStatsRecord(7)); }, "0"},
      {"GetControlQueue", [&] { return null(base.GetControlQueue()); }, "null"},
      {"app_start", [&] { return flag(base.app_start()); }, "false"},
      {"CheckCidr", [&] { return flag(base.CheckCidr("net0")); }, "false"},
      {"CidrToId", [&] { return std::to_string(base.CidrToId("net0")); }, "-1"},
      {"IdToCidr", [&] { return base.IdToCidr(0); }, ""},
      {"CidrCount", [&] { return std::to_string(base.CidrCount()); }, "0"},
      {"ready_for_io", [&] { return flag(base.ready_for_io()); }, "false"},
      {"sync_nic_list_ptr", [&] { return null(base.sync_nic_list_ptr().get()); }, "null"},
      {"sync_nic_list", [&] { return std::to_string(base.sync_nic_list().size()); }, "0"},
      {"local_nic_list", [&] { return same(base.local_nic_list(), app.local_nic_list_ptr().get()); }, "the App's"},
      {"GetNodeType", [&] { return std::to_string(base.GetNodeType()); }, "5"},
      {"IsExceededInodeProjQuota",
       [&] {
         // The quota set is filled through the App and read through the base class, which shows
         // that both work on the same set.
         app.SetExceededInodeProjQuotaLists({4});
         return flag(base.IsExceededInodeProjQuota(4));
       },
       "true"},
      {"common_config", [&] { return same(base.common_config(), app.getConfig()); }, "the App's"},
      {"net_msg_factory", [&] { return same(base.net_msg_factory(), app.net_msg_factory()); }, "the App's"},
      {"getUDPServer", [&] { return same(base.getUDPServer(), app.getUDPServer()); }, "the App's"},
      {"GetNicDetector", [&] { return same(base.GetNicDetector(), app.GetNicDetector()); }, "the App's"},
      {"getSocketConndetector", [&] { return same(base.getSocketConndetector(), app.getSocketConndetector()); },
       "the App's"},
      {"ack_store", [&] { return same(base.ack_store(), app.ack_store()); }, "the App's"},
      {"mgr_nodes", [&] { return store(base.mgr_nodes()); }, "mgr"},
      {"getClientNodes", [&] { return store(base.getClientNodes()); }, "client"},
      {"local_node", [&] { return same(base.local_node(), app.GetLocalNode().get()); }, "the App's"},
      {"GetConfigQueue", [&] { return null(base.GetConfigQueue()); }, "set"},
      {"getWebServer", [&] { return null(app.getWebServer()); }, "set"},
      {"tiering_task_engine", [&] { return engine(app.tiering_task_engine()); }, "tiering"},
      {"bucketlink_task_engine", [&] { return engine(app.bucketlink_task_engine()); }, "bucketlink"},
      {"recycle_wokers", [&] { return app.recycle_wokers()->loop()->GetName(); }, "recycle_loop"},
  };
  // The rows run in order and a failing one does not stop the rest, so one run shows each wrong
  // answer.
  for (const Row& row : rows) EXPECT_EQ(row.answer(), row.want) << row.op;

  // The two operations that only a server's own modules may reach.
  base.StartListener(nullptr, 0);
  // Null arguments are enough, because the operation is expected to log its error line and do
  // nothing with them.
  base.StartWorker(nullptr);
  std::istringstream lines(host.Log());
  std::vector<std::string> functions;
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin with the error mark and carry the unexpected-call text are kept, so
    // other errors in the log do not disturb the result.
    if (line.rfind("[ERR]", 0) != 0 || line.find("] BUG!!! Run here unexpected") == std::string::npos) continue;
    // Two names are searched for although no line is expected for them; if either logged one, the
    // comparison below would fail. The leading blank and the trailing colon make the whole
    // function name match, not a part of a longer one.
    for (const char* op : {"StartListener", "StartWorker", "GetConfigQueue", "DownloadAndApplyDynamicConfig"})
      if (line.find(std::string(" ") + op + ":") != std::string::npos) functions.push_back(op);
  }
  EXPECT_EQ(functions, (std::vector<std::string>{"StartListener", "StartWorker"})) << host.Log();
}

// The handler of the requests to the agent's own node is what that node's
// stream workers call: it ends only after the node, its pools and their
// workers have ended.
TEST_F(AppTest, TheLocalNodeAndItsStreamsEndBeforeTheirHandler) {
  // Shared between the test and the handler, so it can still be read after the App and the handler
  // are gone. The node is held weakly, since a strong reference would keep it alive and spoil the
  // very order under test.
  struct Watch {
    std::weak_ptr<LocalNode> node;
    std::atomic<int> served{0};
    bool ended = false;
    bool node_alive_at_end = false;
  };
  class WatchedHandler : public FactoryRequestHandler {
   public:
    WatchedHandler(const AbstractNetMessageFactory& factory, std::shared_ptr<Watch> watch)
        : FactoryRequestHandler(factory), watch_(std::move(watch)) {}
    ~WatchedHandler() override {
      // Runs while the handler is being destroyed. If the weak reference has not expired at this
      // moment, the node, or something holding it, has outlived the handler.
      watch_->ended = true;
      watch_->node_alive_at_end = !watch_->node.expired();
    }
    bool Process(NetMessage& msg, NetMessage::RespCtx& ctx) override {
      // Counts the request and then leaves the work to the ordinary handler, so the exchange is
      // answered as usual.
      watch_->served++;
      return FactoryRequestHandler::Process(msg, ctx);
    }

   private:
    const std::shared_ptr<Watch> watch_;
  };
  auto watch = std::make_shared<Watch>();
  FakeHost host;
  Args args(host.Args());
  AppPlatform platform = host.Platform();
  platform.make_local_handler = [watch](const AbstractNetMessageFactory& factory) {
    return std::make_unique<WatchedHandler>(factory, watch);
  };
  {
    App app(args.argc(), args.argv(), platform);
    app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
    std::thread main = RunUntilJoining(app, host);
    watch->node = app.GetLocalNode();
    // A stream of the local node, with its worker, exists from here on.
    MirrorPingMsg ping;
    MsgLib::RpcCtx answer =
        MsgLib::SendReq(*app.local_node(), &ping, MirrorPongMsg::kType, RpcTimeoutCfg{10000, false, true});
    EXPECT_EQ(answer.err, LormErr_OK) << LormErrToStr(answer.err);
    // Shows that the replaced handler really took the request. Without it, the order of
    // destruction could be right merely because no stream ever used the handler.
    EXPECT_EQ(watch->served.load(), 1);
    app.StopModules();
    main.join();
    // The end of the run is not the end of the handler: it lives until the App is destroyed at the
    // close of this block.
    EXPECT_FALSE(watch->ended);
  }
  EXPECT_TRUE(watch->ended);
  EXPECT_FALSE(watch->node_alive_at_end);
}

// While the application has no UDP server of its own (here its creation
// failed), a search for the master runs over a registration server built
// with the main server's environment: multi-channel, each socket with the
// network plane of its address.
TEST_F(AppTest, ARegistrationServerTakesTheEnvironmentOfTheMainServer) {
  FakeHost host;
  // The second address is in the loopback range, so on Linux a socket can bind to it without a
  // real card, although the fake interface is not marked as loopback.
  host.interfaces = {FakeIface("lo", "127.0.0.1", 1, true), FakeIface("eth0", "127.0.0.2", 2)};
  host.SetPlanes("net_configs:\n  - net_name: net0\n    cidr:\n      ipv4: 127.0.0.0/8\n");
  Args args(host.Args({"local_ip=127.0.0.2", "enable_multi_channel=true", "log_level=5"}));
  AppPlatform platform = host.Platform();
  platform.make_udp_server = [](NetFilter*, const NicAddressList&, AckCache*, unsigned short,
                                const UdpServerEnv&) -> std::unique_ptr<UDPServer> {
    // Makes the creation of the main server fail, which ends start-up with result 2 and leaves the
    // application with a null UDP server. That is the state in which the search has to build a
    // server of its own.
    throw ModuleInitException("Unable to initialize the socket");
  };
  App app(args.argc(), args.argv(), platform);
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  // Called with no earlier stop request, on the test's own thread: the failed module is what makes
  // it return.
  app.Run();
  ASSERT_EQ(app.getAppResult(), 2);
  ASSERT_EQ(app.getUDPServer(), nullptr);
  // Asked to stop, the search ends at once, once its server was built.
  app.StopModules();
  // No master is there to answer, so the search reports failure. What matters are the log lines
  // its server leaves behind.
  EXPECT_FALSE(app.UpdateMgrNodes(0));
  const std::string log = host.Log();
  EXPECT_NE(log.find("local_scope_id=-1 enable_mc=true"), std::string::npos) << log;
  EXPECT_NE(log.find("Add udp socket cidr=net0 cidr_id=-1 bind_ip="), std::string::npos) << log;
}

// The two network filters come from their files: comments, blank lines and
// the blanks around a line are skipped; a missing file leaves its filter
// empty without a line; one that cannot be read is a configuration error
// (shown on standard error: the filters are read before the log is open).
TEST_F(AppTest, NetworkFiltersFromTheirFiles) {
  struct Case {
    const char* what;
    // A function and not a fixed list, since the paths are known only after the host of the round
    // has made its temporary folder.
    std::function<std::vector<std::string>(const TempDir&)> files;
    int result;
    std::vector<std::string> in_log;
    std::vector<std::string> not_in_log;
  };
  const Case cases[] = {
      {"lines",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             "conn_subnet_filter_file=" +
                 dir.Write("net", "# allowed\n\n  10.0.0.0/8 \r\n\t192.168.1.0/24\n#10.1.0.0/16\n"),
             "conn_rdma_excluded_ips=" + dir.Write("tcp", "10.2.0.0/16\n")};
       },
       0,
       {"net_filter=2", "TCP-only filter=1"},
       {}},
      {"missing files",
       [](const TempDir& dir) {
         return std::vector<std::string>{"conn_subnet_filter_file=" + dir.File("absent"),
                                         "conn_rdma_excluded_ips=" + dir.File("absent")};
       },
       0,
       {},
       {"net_filter=", "TCP-only filter=", "does not exist"}},
      {"a folder",
       [](const TempDir& dir) { return std::vector<std::string>{"conn_subnet_filter_file=" + dir.Path()}; },
       1,
       {"Failed to open file: "},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    // In the first case the network file has five lines: a comment, a blank one, two ranges and a
    // range that is commented out. Two entries remain, hence "net_filter=2", although one line
    // ends in a carriage return and another starts with a tab.
    Args args(host.Args(c.files(host.Dir())));
    App app(args.argc(), args.argv(), host.Platform());
    testing::internal::CaptureStderr();
    const int result = RunToEnd(app);
    // A filter file is read before the log file is open.
    const std::string log = testing::internal::GetCapturedStderr() + host.Log();
    EXPECT_EQ(result, c.result);
    for (const std::string& text : c.in_log) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    // A missing file must leave no trace at all: no count for either filter and no remark that the
    // file does not exist.
    for (const std::string& text : c.not_in_log) EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

// The application is not run here; the set works from construction on. The repeated 7 is accepted,
// and a new list replaces the old one, so an empty list clears it.
TEST_F(AppTest, InodeQuotaExcessSet) {
  FakeHost host;
  Args args(host.Args());
  App app(args.argc(), args.argv(), host.Platform());
  app.SetExceededInodeProjQuotaLists({7, 9, 7});
  EXPECT_TRUE(app.IsExceededInodeProjQuota(7));
  EXPECT_FALSE(app.IsExceededInodeProjQuota(8));
  app.SetExceededInodeProjQuotaLists({});
  EXPECT_FALSE(app.IsExceededInodeProjQuota(7));
}

// The client-statistics requestors run with the modules, one per server type
// at the configured interval, and stop with them.
TEST_F(AppTest, ClientStatisticsRequestorsRunWithTheModules) {
  FakeHost host;
  Args args(host.Args({"client_stats_interval_sec=7"}));
  App app(args.argc(), args.argv(), host.Platform());
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  // The operator is made during start-up, so there is none before Run.
  EXPECT_EQ(app.getClientStatsOperator(), nullptr);
  std::thread main = RunUntilJoining(app, host);
  StatsOperator* stats = app.getClientStatsOperator();
  ASSERT_NE(stats, nullptr);
  for (NodeType type : {NODETYPE_Meta, NODETYPE_Storage}) {
    std::shared_ptr<ClientStats> store = stats->GetStats(type);
    ASSERT_TRUE(store) << type;
    EXPECT_EQ(store->settings().interval_sec, 7u);
    EXPECT_FALSE(store->settings().request_flag);
  }
  // The pointers are collected once and used again after the stop, which works because the
  // requestors still exist until the App is destroyed.
  std::vector<DataRequestorStats*> requestors;
  stats->ForEachRequestor([&](DataRequestorStats& r) { requestors.push_back(&r); });
  ASSERT_EQ(requestors.size(), 2u);
  for (DataRequestorStats* r : requestors)
    EXPECT_TRUE(WaitUntil([r] { return r->status() == DataRequestorStats::kStatusRunning; }, kWaitLimit))
        << r->GetName();
  app.StopModules();
  main.join();
  // No waiting here: once Run has returned, both must already have stopped.
  for (DataRequestorStats* r : requestors) EXPECT_EQ(r->status(), DataRequestorStats::kStatusStopped) << r->GetName();
}

// The S3 client pool takes its settings from the configuration once, and its
// two periodic jobs wait on the S3 client queue from the start.
TEST_F(AppTest, S3ClientPoolAndItsJobsComeWithTheModules) {
  FakeHost host;
  Args args(host.Args({"s3_aws_client_request_timeout_ms=1234", "s3_aws_client_max_connections=9"}));
  // The library's state belongs to the process, so an earlier test that left it running would make
  // the later checks meaningless.
  ASSERT_FALSE(aws::IsAPIStarted());
  {
    App app(args.argc(), args.argv(), host.Platform());
    app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
    std::thread main = RunUntilJoining(app, host);
    ASSERT_NE(app.aws_client_pool(), nullptr);
    ASSERT_NE(app.s3_store(), nullptr);
    EXPECT_EQ(app.aws_client_pool()->settings().client_request_timeout_ms, 1234u);
    EXPECT_EQ(app.aws_client_pool()->settings().client_max_connections, 9u);
    EXPECT_EQ(app.aws_client_pool()->Size(), 0u) << "clients are made by their first user";
    ASSERT_NE(app.GetAwsQueue(), nullptr);
    // Nothing has been queued by the test, so both entries come from start-up itself.
    EXPECT_EQ(app.GetAwsQueue()->NumEntries(), 2u) << "the reclaim and the probe";
    // The S3 library runs with the modules, and stops with the application.
    EXPECT_TRUE(aws::IsAPIStarted());
    app.StopModules();
    main.join();
    EXPECT_NE(host.Log().find("Aws queue stopped"), std::string::npos);
    // A stopped pool sends nothing any more.
    EXPECT_TRUE(app.aws_client_pool()->stop_flag()->IsCancelled());
    // Stopping the modules does not shut the library down. It lasts as long as the App, and the
    // check after this block sees it gone.
    EXPECT_TRUE(aws::IsAPIStarted());
  }
  EXPECT_FALSE(aws::IsAPIStarted());
}

// The three task engines start with the modules, each with the limit of its
// own type's setting, and end with them.
TEST_F(AppTest, TaskEnginesRunWithTheModules) {
  FakeHost host;
  Args args(host.Args({}));
  App app(args.argc(), args.argv(), host.Platform());
  // Two of the three limits are set, 2 and 0, and the third engine keeps its default of 1. The
  // three log lines therefore differ, and each can be traced to one engine.
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(
      DynamicConfigSource::Settings{{"tiering_task_limit", "2"}, {"projectquota_task_limit", "0"}}, true));
  std::thread main = RunUntilJoining(app, host);
  EXPECT_TRUE(WaitUntil(
      [&] {
        // The log is copied once per attempt, so the three searches look at the same state. They
        // are independent of each other, because the engines may start in any order.
        const std::string log = host.Log();
        return log.find("Init workers with limit=2") != std::string::npos &&
               log.find("Init workers with limit=1") != std::string::npos &&
               log.find("Init workers with limit=0") != std::string::npos;
      },
      kWaitLimit))
      << host.Log();
  app.StopModules();
  main.join();
  EXPECT_EQ(app.getAppResult(), 0);
}

// A request to the agent's own node takes the ordinary request path and is
// answered in process, by the handler classes the application decodes
// datagrams with. The exchange, which announces the node on the connections
// to every other node, announces nothing to the node itself: its streams
// serve requests only.
TEST_F(AppTest, ARequestToTheLocalNodeIsAnsweredInProcess) {
  FakeHost host;
  Args args(host.Args({}));
  App app(args.argc(), args.argv(), host.Platform());
  app.SetDynamicConfigSource(std::make_unique<FakeConfigSource>(DynamicConfigSource::Settings{}, false));
  std::thread main = RunUntilJoining(app, host);
  // The local node must be the very same object on both ways to it. The check for a null
  // environment avoids a crash that would leave the main thread unjoined.
  EXPECT_EQ(app.node_env() ? app.node_env()->local_node().get() : nullptr, app.local_node());
  // Every failure is an EXPECT: the application must be stopped and joined.
  for (int round = 0; round < 2 && app.local_node(); ++round) {
    SCOPED_TRACE(round == 0 ? "a new stream" : "the stream again");
    MirrorPingMsg ping;
    MsgLib::RpcCtx answer =
        MsgLib::SendReq(*app.local_node(), &ping, MirrorPongMsg::kType, RpcTimeoutCfg{10000, false, true});
    EXPECT_EQ(answer.err, LormErr_OK) << LormErrToStr(answer.err) << "\n" << host.Log();
    // The cast gives null for a missing answer or one of another type, and the check of its value
    // below is guarded for that case.
    auto* pong = dynamic_cast<MirrorPongMsg*>(answer.resp_msg);
    EXPECT_NE(pong, nullptr);
    EXPECT_EQ(pong ? pong->int_value : 0, 1);
  }
  // Looked for before the stop, so the streams must have stayed up through both exchanges, with no
  // disconnect logged.
  EXPECT_EQ(host.Log().find("Disconnecting to node"), std::string::npos) << host.Log();
  app.StopModules();
  main.join();
}

}  // namespace
}  // namespace app_test
