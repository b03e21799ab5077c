// The bucket-link loop and keep-alive thread against the stand-in: the
// threads' waits go through a seam that runs the test's step before each
// pass and ends the thread after the last, so passes happen one after the
// other without any timing.
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/SimBlockIOTable.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/access/BlockIOOpMsg.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/BucketLinkWorkers.h"
#include "s3link/ImportCluster.h"
#include "support/LogLineFunction.h"

namespace {

using importtest::ImportCluster;
using importtest::kAgentId;
using s3link::BucketLink;
using s3link::BucketLinkOp;
using s3link::BucketLinkOpMsg;
using s3link::BucketLinkState;
using BlockIO = std::array<uint32_t, 3>;

// The threads' clock, stop and inode-quota check have no defaults: deps
// without any one of them do not compile.
template <typename D>
concept LinkDepsWithoutClock = requires {
  D{.app_stopping = [] { return false; }, .inode_quota = DFS::NoQuotaCheck()};
};
template <typename D>
concept LinkDepsWithoutAppStopping = requires {
  D{.clock = &RpcClock::NeverAborted(), .inode_quota = DFS::NoQuotaCheck()};
};
template <typename D>
concept LinkDepsWithoutInodeQuota = requires {
  D{.clock = &RpcClock::NeverAborted(), .app_stopping = [] { return false; }};
};
template <typename D>
concept LinkDepsWithEveryRequired = requires {
  D{.clock = &RpcClock::NeverAborted(), .app_stopping = [] { return false; }, .inode_quota = DFS::NoQuotaCheck()};
};
static_assert(!LinkDepsWithoutClock<s3link::LinkThreadDeps>);
static_assert(!LinkDepsWithoutAppStopping<s3link::LinkThreadDeps>);
static_assert(!LinkDepsWithoutInodeQuota<s3link::LinkThreadDeps>);
static_assert(LinkDepsWithEveryRequired<s3link::LinkThreadDeps>);

class LinkWorkLoopTest : public testing::Test {
 protected:
  LinkWorkLoopTest() { block_io_.Install(c_.ns.cluster); }

  // A link of this agent (or `agent`) in `state`.
  static BucketLink Held(uint32_t id, uint8_t state, uint32_t agent = kAgentId) {
    BucketLink link;
    link.link_id = id;
    link.root_dir = "/l" + std::to_string(id);
    link.state = state;
    link.flag = true;
    link.working_agent = agent;
    return link;
  }
  void Publish(const std::vector<BucketLink>& links) {
    c_.ns.desc.links = links;
    c_.ns.Apply();
    c_.Refresh();
  }

  // The threads' dependencies, whose wait runs steps_[k] before pass k and
  // stops the thread once the steps are used up.
  s3link::LinkThreadDeps Deps(std::vector<std::function<void()>>& steps) {
    s3link::LinkThreadDeps deps{.map = c_.ns.Env().Map(),
                                .s3_store = &store_,
                                .s3_pool = &c_.pool,
                                .local_node = local_,
                                .clock = &c_.ns.clock,
                                .app_stopping = [this] { return stopping_.load(); },
                                .inode_quota = DFS::NoQuotaCheck()};
    deps.map.storage_ec = &c_.ec;
    deps.map.osd_states = &c_.states;
    deps.wait = [&steps, next = std::make_shared<size_t>(0)](std::chrono::milliseconds wait) {
      EXPECT_EQ(wait, std::chrono::milliseconds(5000));
      if (*next >= steps.size()) return true;
      steps[(*next)++]();
      return false;
    };
    return deps;
  }
  // Runs the loop through one pass per step.
  void RunLoop(std::vector<std::function<void()>> steps) {
    loop_ = std::make_unique<s3link::LinkWorkLoop>(Deps(steps));
    loop_->Start();
    loop_->Join();
  }

  std::vector<BlockIO> BlockIOs() const {
    std::vector<BlockIO> out;
    for (const auto& req : c_.Requests(BlockIOOpMsg::kType)) {
      const auto* msg = req->As<BlockIOOpMsg>();
      out.push_back({msg->op, msg->block_type, msg->link_id});
    }
    return out;
  }
  // The link updates of sub-operation `sub_op` sent so far.
  std::vector<BucketLink> Updates(uint8_t sub_op) const {
    std::vector<BucketLink> out;
    for (const auto& req : c_.Requests(BucketLinkOpMsg::kType)) {
      const auto* msg = req->As<BucketLinkOpMsg>();
      if (msg->op.op == BucketLinkOp::kUpdateLink && msg->op.sub_op == sub_op) out.push_back(msg->link);
    }
    return out;
  }
  // The link ids of every link request sent for a job (not the loop's own
  // listings and pushes).
  std::vector<uint32_t> JobRequests() const {
    std::vector<uint32_t> ids;
    for (const auto& req : c_.Requests(BucketLinkOpMsg::kType)) {
      const auto* msg = req->As<BucketLinkOpMsg>();
      if (msg->op.op == BucketLinkOp::kListLinks || msg->op.op == BucketLinkOp::kListPartLinks) continue;
      if (msg->op.op == BucketLinkOp::kUpdateLink && msg->op.sub_op == BucketLinkOp::kSubscribeProgress) continue;
      ids.push_back(msg->link.link_id);
    }
    return ids;
  }

  ImportCluster c_;
  sim::SimBlockIOTable block_io_;
  S3Store store_;
  std::shared_ptr<Node> local_ = std::make_shared<LocalNode>("agent", kAgentId, 0);
  std::atomic<bool> stopping_{false};
  std::unique_ptr<s3link::LinkWorkLoop> loop_;
};

TEST_F(LinkWorkLoopTest, TheFirstLinkOfThisAgentRunsAloneBetweenItsBlockIOAddAndDelete) {
  Publish({Held(2, BucketLinkState::kImporting, 99), Held(7, BucketLinkState::kExporting),
           Held(3, BucketLinkState::kImporting)});
  std::vector<BlockIO> after_first;
  std::vector<uint32_t> jobs_first;
  std::shared_ptr<const s3link::LinkMap> first_view;
  RunLoop({[] {},
           [&] {
             after_first = BlockIOs();
             jobs_first = JobRequests();
             first_view = loop_->link_map_view();
             // Link 3 ended (whatever its job did); the server still lists 7.
             c_.ns.state.links().Seed({Held(2, BucketLinkState::kImporting, 99), Held(7, BucketLinkState::kExporting),
                                       Held(3, BucketLinkState::kImported)});
             c_.ns.cluster.ClearRecords();
           }});
  EXPECT_EQ(after_first, (std::vector<BlockIO>{{0, 0, 3}, {1, 0, 3}}));
  for (uint32_t id : jobs_first) EXPECT_EQ(id, 3u) << "only link 3's job runs in the first pass";
  EXPECT_EQ(BlockIOs(), (std::vector<BlockIO>{{0, 1, 7}, {1, 1, 7}}));
  for (uint32_t id : JobRequests()) EXPECT_EQ(id, 7u);
  std::map<uint32_t, BucketLink> map;
  loop_->link_map(map);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(3).state, BucketLinkState::kImported);
  // A map handed out stays as it was when the next pass lists anew.
  ASSERT_TRUE(first_view);
  ASSERT_EQ(first_view->size(), 3u);
  EXPECT_EQ(first_view->at(3).state, BucketLinkState::kImporting);
  EXPECT_EQ(loop_->link_map_view()->at(3).state, BucketLinkState::kImported);
}

TEST_F(LinkWorkLoopTest, NoLinkOfThisAgentToRunSendsNoBlockIO) {
  Publish({Held(2, BucketLinkState::kImporting, 99), Held(4, BucketLinkState::kExporting, 98),
           Held(5, BucketLinkState::kImported), Held(6, BucketLinkState::kNew)});
  RunLoop({[] {}, [] {}});
  EXPECT_TRUE(BlockIOs().empty());
  EXPECT_TRUE(JobRequests().empty());
}

TEST_F(LinkWorkLoopTest, ARefusedBlockIOAddRunsNoJobAndSendsNoDelete) {
  LogCapture capture;
  Publish({Held(3, BucketLinkState::kImporting)});
  block_io_.script().Set(BlockIOOpMsg::kType, BlockIOOpMsg::kOpAdd, LormErr_InternalError, 1);
  RunLoop({[] {}});
  EXPECT_EQ(BlockIOs(), (std::vector<BlockIO>{{0, 0, 3}}));
  EXPECT_TRUE(JobRequests().empty());
  EXPECT_EQ(capture.Find("WARN", "Failed to add import blockio").size(), 1u);
  EXPECT_EQ(capture.Find("WARN", "Failed to import err=InternalError link=(ver=6 id=3").size(), 1u);
  EXPECT_EQ(c_.ns.state.links().Link(3)->state, BucketLinkState::kImporting) << "the state is left to the server";
}

TEST_F(LinkWorkLoopTest, CountsLeaveOncePerPassAsIncrementsOfLinksTheMapHolds) {
  LogCapture capture;
  BucketLink five = Held(5, BucketLinkState::kImported);
  five.subscribe_progress_1 = 10;
  Publish({five});
  std::vector<BucketLink> pushed_first;
  RunLoop({[] {},
           [&] {
             // Handed in after the first pass listed link 5.
             loop_->UpdateSubscribeStat(5, {3, 1});
             loop_->UpdateSubscribeStat(5, {2, 0});
             loop_->UpdateSubscribeStat(9, {4, 4});
           },
           [&] { pushed_first = Updates(BucketLinkOp::kSubscribeProgress); }});
  ASSERT_EQ(pushed_first.size(), 1u);
  EXPECT_EQ(pushed_first[0].link_id, 5u);
  EXPECT_EQ(pushed_first[0].subscribe_progress_1, 5u);
  EXPECT_EQ(pushed_first[0].subscribe_progress_2, 1u);
  EXPECT_EQ(Updates(BucketLinkOp::kSubscribeProgress).size(), 1u) << "nothing new for the last pass";
  EXPECT_EQ(capture.Find("ERR", "Failed to update link subscribe, link not found, id 9").size(), 1u);
  EXPECT_EQ(c_.ns.state.links().Link(5)->subscribe_progress_1, 15u) << "the server adds the increments";
}

TEST_F(LinkWorkLoopTest, AFailedListingKeepsTheMapAndThePassGoesOn) {
  LogCapture capture;
  Publish({Held(5, BucketLinkState::kImported)});
  RunLoop({[] {},
           [&] {
             c_.ns.state.links().ScriptLinkOp(BucketLinkOp{BucketLinkOp::kListLinks, 0}, 22);
             loop_->UpdateSubscribeStat(5, {1, 0});
           }});
  std::map<uint32_t, BucketLink> map;
  loop_->link_map(map);
  EXPECT_EQ(map.count(5), 1u);
  EXPECT_EQ(capture.Find("WARN", "Failed to fetch s3links mgr=").size(), 1u);
  EXPECT_EQ(Updates(BucketLinkOp::kSubscribeProgress).size(), 1u) << "the counts still go out";
}

TEST_F(LinkWorkLoopTest, EachPassGroupsTheLinksAnewForTheEvents) {
  // Subscribed to Ceph events of bucket 4 under prefix `prefix`.
  auto subscribed = [](uint32_t id, uint8_t state, const std::string& prefix) {
    BucketLink link = Held(id, state);
    link.import_cfg.bucket_id = 4;
    link.subscribe_cfg.server_type = 3;
    link.subscribe_cfg.prefix = prefix;
    return link;
  };
  Publish({subscribed(1, BucketLinkState::kImported, "a/"), subscribed(2, BucketLinkState::kImported, "b/")});
  std::shared_ptr<const s3link::LinkSnapshot> first;
  RunLoop({[] {},
           [&] {
             first = loop_->link_snapshot();
             // Link 1 is being deleted and link 2 follows another prefix.
             c_.ns.state.links().Seed(
                 {subscribed(1, BucketLinkState::kDeleting, "a/"), subscribed(2, BucketLinkState::kImported, "c/")});
           }});
  // The groups of one snapshot: prefix, then the link ids.
  auto groups = [](const s3link::LinkSnapshot& snapshot) {
    std::vector<std::pair<std::string, std::vector<uint32_t>>> out;
    for (const s3link::LinkSnapshot::Group& group : snapshot.GroupsOf(3)) {
      EXPECT_EQ(group.bucket_id, 4u);
      out.emplace_back(group.prefix, std::vector<uint32_t>{});
      for (const s3link::LinkSnapshot::Entry* entry : group.links) out.back().second.push_back(entry->first);
    }
    return out;
  };
  using Groups = std::vector<std::pair<std::string, std::vector<uint32_t>>>;
  ASSERT_TRUE(first);
  EXPECT_EQ(groups(*first), (Groups{{"a/", {1}}, {"b/", {2}}}));
  EXPECT_TRUE(first->not_ready().empty());
  const std::shared_ptr<const s3link::LinkSnapshot> second = loop_->link_snapshot();
  EXPECT_EQ(groups(*second), (Groups{{"c/", {2}}}));
  ASSERT_EQ(second->not_ready().size(), 1u);
  EXPECT_EQ(second->not_ready()[0]->first, 1u);
  // The map handed out is the snapshot's own.
  EXPECT_EQ(loop_->link_map_view().get(), &second->links());
}

TEST_F(LinkWorkLoopTest, APassBringsTheS3StoreUpToDate) {
  S3BucketCfg cfg = c_.Bucket("http://127.0.0.1:1", "loop-bucket", "ak", "sk");
  Publish({Held(5, BucketLinkState::kImported)});
  RunLoop({[] {}});
  EXPECT_EQ(store_.GetS3BucketCfg(cfg.bucket_id).bucket_name, "loop-bucket");
}

TEST_F(LinkWorkLoopTest, WithoutMasterEachThreadLogsOncePerPassAndSendsNothing) {
  LogCapture capture;
  c_.ns.masters.master = nullptr;
  std::vector<std::function<void()>> steps = {[] {}, [] {}, [] {}};
  {
    s3link::LinkWorkLoop loop(Deps(steps));
    loop.Start();
    loop.Join();
  }
  {
    s3link::KeepAliveWorker keep_alive(Deps(steps));
    keep_alive.Start();
    keep_alive.Join();
  }
  EXPECT_EQ(capture.Find("WARN", "Failed to ref mgr").size(), 6u);
  EXPECT_TRUE(c_.ns.cluster.Requests().empty());
}

// Both threads install the fatal-signal handler when they start, as every
// module thread does, so that a crash on them is logged with its backtrace.
TEST_F(LinkWorkLoopTest, BothThreadsRegisterTheFatalSignalHandler) {
  const int kFatal[] = {SIGFPE, SIGBUS, SIGILL, SIGABRT};
  std::map<int, struct sigaction> saved;
  for (int sig : kFatal) sigaction(sig, nullptr, &saved[sig]);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Thread>(s3link::LinkThreadDeps)> make;
  };
  const Case cases[] = {
      {"s3link_loop", [](s3link::LinkThreadDeps deps) { return std::make_unique<s3link::LinkWorkLoop>(deps); }},
      {"s3link_hb", [](s3link::LinkThreadDeps deps) { return std::make_unique<s3link::KeepAliveWorker>(deps); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int sig : kFatal) signal(sig, SIG_DFL);
    // No steps: the thread ends at its first wait.
    std::vector<std::function<void()>> steps;
    std::unique_ptr<Thread> thread = k.make(Deps(steps));
    thread->Start();
    thread->Join();
    for (int sig : kFatal) {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      EXPECT_EQ(now.sa_handler, &Thread::SignalHandler) << "signal " << sig;
    }
  }
  for (int sig : kFatal) sigaction(sig, &saved[sig], nullptr);
}

TEST_F(LinkWorkLoopTest, EveryKeepAlivePassNamesThisAgent) {
  Publish({Held(5, BucketLinkState::kImported)});
  std::vector<std::function<void()>> steps = {[] {}, [] {}, [] {}};
  s3link::KeepAliveWorker keep_alive(Deps(steps));
  keep_alive.Start();
  keep_alive.Join();
  std::vector<BucketLink> beats = Updates(BucketLinkOp::kHeartbeat);
  ASSERT_EQ(beats.size(), 3u);
  for (const BucketLink& beat : beats) {
    EXPECT_EQ(beat.link_id, 0u);
    EXPECT_EQ(beat.working_agent, kAgentId);
  }
  EXPECT_EQ(c_.ns.state.links().Heartbeats(), (std::vector<uint32_t>{kAgentId, kAgentId, kAgentId}));
}

TEST_F(LinkWorkLoopTest, AStopDuringTheWaitEndsBothThreadsAtOnce) {
  LogCapture capture;
  std::vector<std::function<void()>> unused;
  s3link::LinkThreadDeps deps = Deps(unused);
  deps.wait = nullptr;
  s3link::BucketLinkWorkers workers(deps);
  workers.Start();
  workers.TerminateSelf();
  workers.Join();
  EXPECT_TRUE(capture.Find("WARN", "Waiting for module").empty());
  EXPECT_TRUE(capture.Find("WARN", "Failed to ref mgr").empty());
  EXPECT_TRUE(c_.Requests(BucketLinkOpMsg::kType).empty()) << "no pass ran";
}

// The stop's bounded join of both threads: its lines name "Join", as
// operators know this join, and it answers the threads still running after
// the bound; a later join finds both ended.
TEST_F(LinkWorkLoopTest, TheJoinNamesItsLinesJoinAndAnswersTheThreadsStillRunning) {
  LogCapture capture(Log_WARN);
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::vector<std::function<void()>> unused;
  s3link::LinkThreadDeps deps = Deps(unused);
  // Both threads hold in their first wait until released.
  deps.wait = [&](std::chrono::milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    released_cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return true;
  };
  s3link::BucketLinkWorkers workers(deps);
  workers.Start();
  EXPECT_EQ(workers.Join(std::chrono::milliseconds(20)), (std::vector<std::string>{"s3link_loop", "s3link_hb"}));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  EXPECT_TRUE(workers.Join(std::chrono::seconds(30)).empty());
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(LogLineFunction(line), "Join") << line;
  EXPECT_EQ(capture.Find("WARN", "Waiting for module=s3link_loop to stop").size(), 1u);
  EXPECT_EQ(capture.Find("WARN", "Waiting for module=s3link_hb to stop").size(), 1u);
}

// The event receiver borrows the loop's own ops, and a job on them learns
// of the application's stop through them.
TEST_F(LinkWorkLoopTest, TheLoopsOpsAreSharedAndSeeTheApplicationStop) {
  std::vector<std::function<void()>> unused;
  s3link::LinkWorkLoop loop(Deps(unused));
  std::shared_ptr<s3link::BucketLinkOps> ops = loop.link_ops();
  EXPECT_EQ(ops, loop.link_ops());
  EXPECT_EQ(ops->local_node(), local_.get());
  EXPECT_FALSE(ops->AppGone());
  stopping_ = true;
  EXPECT_TRUE(ops->AppGone());
}

// The loop's stop reaches the job it runs: the job's keep-running flag drops
// with it, as when the link is gone, so that its threads wind down however
// full their queues.
TEST_F(LinkWorkLoopTest, TheLoopsStopClearsTheRunningJobsKeepRunningFlag) {
  std::vector<std::function<void()>> unused;
  s3link::LinkWorkLoop loop(Deps(unused));
  std::shared_ptr<s3link::BucketLinkOps> ops = loop.link_ops();
  EXPECT_TRUE(ops->KeepRunning());
  loop.TerminateSelf();
  EXPECT_FALSE(ops->KeepRunning());
}

}  // namespace
