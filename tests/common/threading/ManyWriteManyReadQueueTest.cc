/*
 * These tests drive a blocking queue from several threads, checking when Add and Fetch wait, what
 * releases them and which items come out. A blocked call runs in std::async, and its future shows
 * whether it is still waiting. Producers register before they add and unregister afterwards; once
 * the last has left and the queue is drained, Fetch returns an empty vector, which consumers take
 * as the end. Stop also ends waiting adds, but leaves queued items to be fetched first.
 */
#include "common/threading/ManyWriteManyReadQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <string>

#include "common/threading/FakeThreadingApp.h"

namespace {

using std::chrono::milliseconds;
using Queue = ManyWriteManyReadQueue<std::string>;

// A call counts as blocked if its future is still not ready after this time, so every such check
// costs the full wait.
constexpr auto kBlocked = milliseconds(50);
// Only an upper bound: wait_for returns as soon as the call finishes, so a passing run does not
// wait this long.
constexpr auto kLimit = std::chrono::seconds(10);

TEST(ManyWriteManyReadQueueTest, FullQueueBlocksAddUntilAFetch) {
  Queue queue(2);
  for (const char* item : {"a", "b", "c"}) queue.Add(item);  // up to capacity + 1 go in at once
  auto add = std::async(std::launch::async, [&] { queue.Add("d"); });
  EXPECT_EQ(add.wait_for(kBlocked), std::future_status::timeout);
  EXPECT_EQ(queue.Fetch(), std::vector<std::string>{"a"});
  EXPECT_EQ(add.wait_for(kLimit), std::future_status::ready);
  for (const char* item : {"b", "c", "d"}) EXPECT_EQ(queue.Fetch(), std::vector<std::string>{item});
}

TEST(ManyWriteManyReadQueueTest, EmptyQueueBlocksFetchUntilAnAdd) {
  Queue queue(10);
  auto fetch = std::async(std::launch::async, [&] { return queue.Fetch(); });
  EXPECT_EQ(fetch.wait_for(kBlocked), std::future_status::timeout);
  queue.Add("x");
  ASSERT_EQ(fetch.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(fetch.get(), std::vector<std::string>{"x"});
}

TEST(ManyWriteManyReadQueueTest, FetchWaitsInStepsAndSeesTheLastProducerEnd) {
  // The end of the producer is not announced with a wake-up here: the timed
  // step must notice it by itself.
  Queue queue(10, milliseconds(1000), milliseconds(20));
  queue.RegisterProducer();
  queue.Add("1");
  queue.Add("2");
  auto consumer = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    // Three fetches are expected: "1", "2" and the empty one. The bound ends the loop even if the
    // empty result never comes.
    for (int i = 0; i < 100; i++) {
      auto items = queue.Fetch();
      if (items.empty()) return got;
      got.push_back(items[0]);
    }
    return got;
  });
  EXPECT_EQ(consumer.wait_for(kBlocked), std::future_status::timeout);  // the producer still runs
  queue.UnregisterProducer();
  ASSERT_EQ(consumer.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(consumer.get(), (std::vector<std::string>{"1", "2"}));
}

TEST(ManyWriteManyReadQueueTest, StopReleasesBlockedAddWithoutAddingAndDrainsFetch) {
  // With capacity 1, "a" and "b" both go in and the third add has to wait.
  Queue queue(1);
  queue.Add("a");
  queue.Add("b");
  auto add = std::async(std::launch::async, [&] { queue.Add("dropped"); });
  EXPECT_EQ(add.wait_for(kBlocked), std::future_status::timeout);
  queue.Stop();
  EXPECT_EQ(add.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(queue.Fetch(), std::vector<std::string>{"a"});
  EXPECT_EQ(queue.Fetch(), std::vector<std::string>{"b"});
  EXPECT_TRUE(queue.Fetch().empty());
}

TEST(ManyWriteManyReadQueueTest, StoppingThreadAppendsEvenToAFullQueue) {
  Queue queue(0);
  queue.Add("a");
  FunctionThread stopping("producer", [](FunctionThread&) {});
  // Must come before the second Add: "a" already fills a queue of capacity 0, and nobody fetches
  // here to make room.
  stopping.TerminateSelf();
  queue.Add("b", &stopping);
  EXPECT_EQ(queue.Size(), 2u);
}

TEST(ManyWriteManyReadQueueTest, AddAllKeepsOrderAcrossAFullQueue) {
  Queue queue(2);
  const std::vector<std::string> batch{"a", "b", "c", "d", "e", "f"};
  // The producer's end lets a fetch of a lost item return empty.
  queue.RegisterProducer();
  auto add = std::async(std::launch::async, [&] {
    queue.AddAll(batch);
    queue.UnregisterProducer();
  });
  std::vector<std::string> got;
  // Six items against capacity 2 make AddAll depend on these fetches to finish, so they must run
  // before its future is waited for.
  for (size_t i = 0; i < batch.size(); ++i) {
    for (std::string& item : queue.Fetch()) got.push_back(std::move(item));
  }
  ASSERT_EQ(add.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(got, batch);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(ManyWriteManyReadQueueTest, StopEndsAddAllWithoutTheRest) {
  Queue queue(0);
  queue.Add("a");
  auto add = std::async(std::launch::async, [&] { queue.AddAll({"b", "c"}); });
  // Stop may come before or during AddAll; the outcome is the same, since "a" already fills the
  // queue.
  queue.Stop();
  ASSERT_EQ(add.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(queue.Fetch(), std::vector<std::string>{"a"});
  EXPECT_TRUE(queue.Fetch().empty());
}

TEST(ManyWriteManyReadQueueTest, ManyProducersAndConsumersPassEveryItemOnce) {
  ManyWriteManyReadQueue<int> queue(4);
  constexpr int kProducers = 3, kPerProducer = 200, kConsumers = 3;
  // All producers register before any thread starts. Otherwise an early one could finish as the
  // last registered, and consumers would quit too soon.
  for (int p = 0; p < kProducers; p++) queue.RegisterProducer();
  std::vector<std::future<void>> producers;
  for (int p = 0; p < kProducers; p++)
    producers.push_back(std::async(std::launch::async, [&, p] {
      // Each producer adds its own range, e.g. p = 2 gives 400 to 599, so no value is added twice.
      // p is captured by value because the loop changes it while threads run.
      for (int i = 0; i < kPerProducer; i++) queue.Add(p * kPerProducer + i);
      queue.UnregisterProducer();
    }));
  std::vector<std::future<std::vector<int>>> consumers;
  for (int c = 0; c < kConsumers; c++)
    consumers.push_back(std::async(std::launch::async, [&] {
      std::vector<int> got;
      // 601 rounds let a single consumer take all 600 items and still see the empty end.
      for (int i = 0; i < kProducers * kPerProducer + 1; i++) {
        auto items = queue.Fetch();
        if (items.empty()) break;
        got.push_back(items[0]);
      }
      return got;
    }));
  std::vector<int> all;
  for (auto& c : consumers) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = c.get();
    all.insert(all.end(), got.begin(), got.end());
  }
  // Consumers interleave freely, so only the sorted union is predictable; comparing it with 0 to
  // 599 reveals both lost and duplicated items.
  std::sort(all.begin(), all.end());
  std::vector<int> want(kProducers * kPerProducer);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(all, want);
}

}  // namespace
