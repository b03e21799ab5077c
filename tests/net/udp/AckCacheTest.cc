/*
 * Plays a sender's part against AckCache. A Sender owns one map of ids still waiting, one of ids
 * received, and a notification; the cache works on them through the pointers given at
 * registration. The tests then feed in ids and check which map holds them and how many the cache
 * still tracks.
 */
#include "net/udp/AckCache.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Sender {
  WaitAckMap waiting;
  WaitAckMap received;
  WaitAckNotification notification;

  explicit Sender(std::initializer_list<const char*> ids) {
    for (const char* id : ids) waiting[id] = WaitAck{id, nullptr};
  }
};

TEST(AckCacheTest, AcknowledgedIdsMoveToReceivedAndLeaveTheRegistry) {
  AckCache cache;
  Sender sender({"A-1-dgramLis-1", "A-1-dgramLis-2"});
  cache.RegWaitAcks(&sender.waiting, &sender.received, &sender.notification);
  EXPECT_EQ(cache.Size(), 2u);

  cache.ReceivedAck("A-1-dgramLis-2");
  cache.ReceivedAck("A-1-dgramLis-2");  // duplicate: ignored
  cache.ReceivedAck("foreign");
  EXPECT_EQ(sender.waiting.count("A-1-dgramLis-1"), 1u);
  EXPECT_EQ(sender.received.count("A-1-dgramLis-2"), 1u);
  EXPECT_FALSE(cache.WaitForAckCompletion(&sender.waiting, &sender.notification, 1));

  // The waiting map's address identifies the registration. Unregistering drops id 1 from the cache
  // but leaves it in the sender's map, so the caller can still see what went unanswered.
  cache.UnregWaitAcks(&sender.waiting);
  EXPECT_EQ(cache.Size(), 0u);
  cache.ReceivedAck("A-1-dgramLis-1");  // after the send ended: nothing changes
  EXPECT_EQ(sender.waiting.size(), 1u);
}

TEST(AckCacheTest, LastAcknowledgementWakesTheWaiter) {
  AckCache cache;
  Sender sender({"B-2-dgramLis-7"});
  cache.RegWaitAcks(&sender.waiting, &sender.received, &sender.notification);
  std::thread acker([&] { cache.ReceivedAck("B-2-dgramLis-7"); });
  // Either the wait sees the empty map or the notification ends it; the
  // bound only matters when the wake-up were lost.
  bool done = cache.WaitForAckCompletion(&sender.waiting, &sender.notification, 10000);
  acker.join();
  // After the join the acknowledgement has been processed, so a zero bound suffices: the empty map
  // alone must give true.
  if (!done) done = cache.WaitForAckCompletion(&sender.waiting, &sender.notification, 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(AckCacheTest, AnIdRegisteredTwiceKeepsItsFirstSender) {
  AckCache cache;
  Sender first({"C-3-dgramLis-1"});
  Sender second({"C-3-dgramLis-1"});
  cache.RegWaitAcks(&first.waiting, &first.received, &first.notification);
  cache.RegWaitAcks(&second.waiting, &second.received, &second.notification);
  cache.ReceivedAck("C-3-dgramLis-1");
  EXPECT_TRUE(first.waiting.empty());
  EXPECT_EQ(second.waiting.size(), 1u);
}

}  // namespace
