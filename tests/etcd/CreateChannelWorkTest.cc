/*
 * Checks how etcd::Client looks for the leader when the search is split into CreateChannelWork
 * items, either by calling the items directly or by running Client::Init. The fixture holds a
 * FakeApp that the clients point at; ControlQueue installs a queue in that app and marks it
 * started, which is what turns Init to the parallel search. Outcomes are read from Init's result,
 * need_reconnect and captured log lines. The members are real etcd processes or a FakeEtcd with
 * scripted answers.
 */
#include "etcd/CreateChannelWork.h"

#include <gtest/gtest.h>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "common/toolkit/LogCapture.h"
#include "etcd/EtcdCluster.h"
#include "etcd/FakeApp.h"
#include "etcd/FakeEtcd.h"

namespace {

// The application's control queue with three started workers, stopped and
// joined on destruction.
class ControlQueue {
 public:
  // The workers are created and started while app is the thread's current application, and the
  // previous one is put back afterwards. The app receives a bare pointer to the queue, so this
  // object must stay in scope as long as a client may search through it. With workers = 0 the app
  // still counts as started, yet queued items are not run.
  explicit ControlQueue(FakeApp* app, int workers = 3) : queue_(std::make_shared<MultiWorkQueue>(0, 1000)) {
    ThreadingApp* previous = Thread::CurrentApp();
    Thread::SetCurrentApp(app);
    for (int i = 0; i < workers; ++i) {
      auto worker = std::make_unique<Worker>("ctl" + std::to_string(i), queue_, QueueWorkType_DIRECT);
      worker->SetBufferLengths(4096, 4096, 0);
      workers_.push_back(std::move(worker));
    }
    for (auto& w : workers_) w->Start();
    Thread::SetCurrentApp(previous);
    app->control_queue = queue_.get();
    app->started = true;
  }
  ~ControlQueue() {
    // All workers are told to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& w : workers_) w->TerminateAndWake();
    for (auto& w : workers_) EXPECT_TRUE(w->TimedJoin(30000)) << w->GetName();
  }

 private:
  std::shared_ptr<MultiWorkQueue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

class CreateChannelWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AbstractApp::did_runtime_check_ = true;
    app_ = std::make_unique<FakeApp>();
  }

  std::unique_ptr<etcd::Client> MakeClient(std::vector<std::string> uris, int parallel_search_ms = 60000) {
    etcd::Client::Settings settings;
    settings.uris = std::move(uris);
    // A bare pointer: the fixture keeps app_ until the clients, which are locals of the test
    // bodies, are gone.
    settings.app = app_.get();
    settings.parallel_search_ms = parallel_search_ms;
    return std::make_unique<etcd::Client>(std::move(settings));
  }

  static bool Has(const LogCapture& log, const std::string& level, const std::string& text) {
    return !log.Find(level, text).empty();
  }

  std::unique_ptr<FakeApp> app_;
};

TEST_F(CreateChannelWorkTest, EndpointsGoToItemsByPosition) {
  struct Case {
    std::vector<std::string> uris;
    std::vector<std::set<std::string>> own;
  } cases[] = {
      {{"http://e0", "http://e1", "http://e2", "http://e3", "http://e4"}, {{"e0", "e3"}, {"e1", "e4"}, {"e2"}}},
      {{"e0"}, {{"e0"}, {}, {}}},
      // Ascending text order, duplicates merged.
      {{"z", "y", "x", "a", "z"}, {{"a", "z"}, {"y", "z"}, {"x"}}},
  };
  auto client = MakeClient({});
  for (const auto& c : cases) {
    auto record = std::make_shared<etcd::SynchronizedCreateChan>(c.uris);
    auto counter = std::make_shared<SynchronizedCounter>();
    // The URI at position p belongs to item p % 3. In the last case z stands at positions 0 and 4,
    // so it shows up in items 0 and 1, beside a (position 3) and y (position 1).
    for (uint64_t i = 0; i < 3; ++i)
      EXPECT_EQ(etcd::CreateChannelWork(i, client.get(), record, counter).OwnEndpoints(), c.own[i]) << c.uris[0] << i;
  }
}

TEST_F(CreateChannelWorkTest, ItemWithoutEndpointsEndsAtOnceAndCounts) {
  LogCapture log;
  auto client = MakeClient({});
  auto record = std::make_shared<etcd::SynchronizedCreateChan>(std::vector<std::string>{"127.0.0.1:1"});
  auto counter = std::make_shared<SynchronizedCounter>();
  // One URI fills position 0 only, so items 1 and 2 own nothing. Process runs on the test's own
  // thread here, without a queue.
  for (uint64_t i : {1, 2}) etcd::CreateChannelWork(i, client.get(), record, counter).Process(nullptr, 0, nullptr, 0);
  EXPECT_EQ(counter->Count(), 2);
  EXPECT_FALSE(Has(log, "INFO", "Try to connect"));
  // An abandoned search turns its items away before they touch anything.
  record->Abandon();
  // Item 0 does own the URI, so the absent connect line is due to Abandon alone. It still counts,
  // taking the counter from 2 to 3.
  etcd::CreateChannelWork(0, client.get(), record, counter).Process(nullptr, 0, nullptr, 0);
  EXPECT_EQ(counter->Count(), 3);
  EXPECT_FALSE(Has(log, "INFO", "Try to connect"));
}

TEST_F(CreateChannelWorkTest, ParallelSearchFindsTheLeader) {
  for (int members : {1, 3}) {
    SCOPED_TRACE(members);
    EtcdCluster etcd(members);
    ASSERT_TRUE(etcd.Ready());
    // With three members the leader is moved to position 1, which falls to the second item, so the
    // search cannot pass just by trying the first URI.
    if (members == 3) {
      ASSERT_TRUE(etcd.MoveLeader(1));
    }
    int leader = etcd.LeaderIndex();
    ASSERT_GE(leader, 0);
    const std::string& ep = etcd.Endpoints()[leader];
    // The capture outlives the queue's workers, which log while they run.
    LogCapture log;
    ControlQueue control(app_.get());
    // Declared after control, the client is destroyed first, while the queue still exists.
    auto client = MakeClient(etcd.Uris());
    ASSERT_TRUE(client->Init());
    EXPECT_EQ(client->leader_uri(), ep);
    EXPECT_TRUE(Has(log, "INFO", "Found leader " + ep));
    EXPECT_TRUE(Has(log, "INFO", fmt::format("Got etcd leader id={}", etcd.LeaderId())));
    EXPECT_TRUE(Has(log, "DBG", "set chan leader=true uri=" + ep + " found_leader=true"));
    EXPECT_TRUE(Has(log, "INFO", "Created channel to " + ep));
    // The sequential search did not run.
    EXPECT_FALSE(Has(log, "WARN", "Failed to found leader"));
    // The channel works.
    EXPECT_EQ(client->SimpleSet("k", "v", 0, true).code, 0);
    EXPECT_EQ(client->Get("k", true).second, "v");
  }
}

TEST_F(CreateChannelWorkTest, ParallelSearchWithoutLeaderFails) {
  FakeEtcd fake;
  // The fake lists only member 7 under its own address but names 9 as leader, so the leader id
  // leads to no address.
  etcdserverpb::MemberListResponse members;
  auto* member = members.add_members();
  member->set_id(7);
  member->add_clienturls("http://" + fake.Endpoint());
  fake.SetMemberList(members);
  etcdserverpb::StatusResponse status;
  status.set_leader(9);  // no configured URI names member 9
  fake.SetStatus(status);
  struct Case {
    const char* name;
    std::vector<std::string> uris;
    std::string member;
    std::string why;
  } cases[] = {
      {"no endpoint", {}, "", ""},
      {"leader no uri names", {"http://" + fake.Endpoint()}, fake.Endpoint(),
       "Failed to found leader etcd member=" + fake.Endpoint() + " and try next member"},
  };
  for (const auto& c : cases) {
    // The capture outlives the queue's workers, which log while they run.
    LogCapture log;
    ControlQueue control(app_.get());
    auto client = MakeClient(c.uris);
    EXPECT_FALSE(client->Init()) << c.name;
    EXPECT_TRUE(client->need_reconnect()) << c.name;
    // A provisional channel was kept, but no leader found.
    EXPECT_TRUE(Has(log, "WARN", "Failed to found leader in member=" + c.member + " and set chan has problem"))
        << c.name;
    if (!c.why.empty()) {
      EXPECT_TRUE(Has(log, "INFO", c.why)) << c.name;
    }
  }
}

TEST_F(CreateChannelWorkTest, QueueThatNeverRunsTheItemsFailsAfterTheDeadline) {
  EtcdCluster etcd(1);
  ASSERT_TRUE(etcd.Ready());
  // A queue without workers: the items stay queued.
  LogCapture log;
  ControlQueue control(app_.get(), 0);
  auto client = MakeClient(etcd.Uris(), 50);
  EXPECT_FALSE(client->Init());
  EXPECT_TRUE(client->need_reconnect());
  // No item ran, so the message carries an empty member, as with the empty URI list above.
  EXPECT_TRUE(Has(log, "WARN", "Failed to found leader in member= and set chan has problem"));
  EXPECT_FALSE(Has(log, "INFO", "Try to connect"));
  // Without the started state the same client searches one by one.
  app_->started = false;
  EXPECT_TRUE(client->Init());
  EXPECT_TRUE(Has(log, "INFO", "Created channel to " + etcd.Endpoints()[0]));
}

}  // namespace
