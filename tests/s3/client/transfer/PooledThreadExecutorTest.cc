// The executor's threads: how many run the tasks, their names, and that
// none is left once the last owner lets go, also after a transfer.
#include "s3/client/transfer/PooledThreadExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/threading/Thread.h"
#include "s3/client/ClientFixtures.h"
#include "s3/client/S3Client.h"
#include "s3/client/transfer/ThreadCount.h"
#include "s3/client/transfer/TransferManager.h"

namespace aws {
namespace {

using testing_support::ProcessThreadCount;

constexpr auto kLimit = std::chrono::seconds(30);

// Counts finished tasks and the names of the threads that ran them.
class Tally {
 public:
  std::function<void()> Task() {
    return [this] {
      std::lock_guard lock(mutex_);
      names_.insert(Thread::Current() ? Thread::Current()->GetName() : "?");
      ++done_;
      changed_.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return done_ >= count; });
  }
  std::set<std::string> Names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t done_ = 0;
  std::set<std::string> names_;
};

TEST(PooledThreadExecutorTest, RunsEveryTaskOnAtMostItsNamedThreads) {
  PooledThreadExecutor executor(3, "exec");
  EXPECT_EQ(executor.ThreadCount(), 0u);
  Tally tally;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(executor.Submit(tally.Task()));
  ASSERT_TRUE(tally.WaitFor(200));
  EXPECT_LE(executor.ThreadCount(), 3u);
  EXPECT_GE(executor.ThreadCount(), 1u);
  for (const std::string& name : tally.Names()) EXPECT_TRUE(name == "exec1" || name == "exec2" || name == "exec3") << name;
}

TEST(PooledThreadExecutorTest, NoThreadOutlivesTheLastOwner) {
  const size_t before = ProcessThreadCount();
  {
    auto executor = std::make_shared<PooledThreadExecutor>(4, "owned");
    // Tasks that wait for each other make the pool start all its threads.
    std::mutex mutex;
    std::condition_variable all_in;
    size_t in = 0;
    Tally tally;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(executor->Submit([&, done = tally.Task()] {
        std::unique_lock lock(mutex);
        ++in;
        all_in.notify_all();
        all_in.wait_for(lock, kLimit, [&] { return in == 4; });
        lock.unlock();
        done();
      }));
    }
    ASSERT_TRUE(tally.WaitFor(4));
    EXPECT_EQ(executor->ThreadCount(), 4u);
    EXPECT_EQ(ProcessThreadCount(), before + 4);
    std::shared_ptr<PooledThreadExecutor> second_owner = executor;
    executor.reset();
    EXPECT_EQ(ProcessThreadCount(), before + 4);
  }
  EXPECT_EQ(ProcessThreadCount(), before);

  // The same through a transfer manager that ran a transfer (to a port
  // nobody listens on, so it fails at once).
  {
    TransferManagerConfiguration config;
    config.s3_client = std::make_shared<S3Client>(
        Credentials{"AKID", "secret", ""},
        testing_support::HttpConfig("127.0.0.1:" + std::to_string(testing_support::ClosedPort())),
        PayloadSigning::kNever, false);
    config.transfer_executor = std::make_shared<PooledThreadExecutor>(2, "xfer");
    std::shared_ptr<TransferManager> manager = TransferManager::Create(config);
    config = {};
    std::string sink(16, '\0');
    auto handle = manager->DownloadFile("bucket", "key", 0, 0, [&]() -> Outcome<std::shared_ptr<DownloadStream>> {
      return DownloadStream::ToBuffer(sink.data(), sink.size());
    });
    ASSERT_TRUE(handle->WaitUntilFinishedFor(kLimit));
    EXPECT_EQ(handle->GetStatus(), TransferStatus::kFailed);
    EXPECT_EQ(handle->GetLastError().GetErrorType(), S3Errors::kNetworkConnection);
    EXPECT_GT(ProcessThreadCount(), before);
    manager.reset();
  }
  EXPECT_EQ(ProcessThreadCount(), before);
}

}  // namespace
}  // namespace aws
