/*
 * Covers the small pieces around a work: the counter a caller waits on, the class name used for
 * display, the WorkInfo record describing what a worker is doing, and the text form of durations.
 * A work fills its WorkInfo through SetWorkInfo and SetOpType, and GetInfo reads it back while it
 * is marked busy. Most cases need no second thread; the waking of a blocked waiter does.
 */
#include "common/threading/Work.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/Time.h"

namespace {

TEST(SynchronizedCounterTest, WaitReturnsOnceTheCountIsReachedOrPassed) {
  SynchronizedCounter fresh;
  fresh.WaitForCount(0);  // nothing to wait for

  SynchronizedCounter early;
  early.IncCount();  // the work ends before the caller waits
  EXPECT_TRUE(early.TimedWaitForCount(1, std::chrono::seconds(10)));

  // The count is 2, which satisfies a wait for 1: the test is "at least", not "equal". A wait for
  // 3 runs out after 20 ms.
  SynchronizedCounter passed;
  passed.IncCount();
  passed.IncCount();
  EXPECT_TRUE(passed.TimedWaitForCount(1, std::chrono::seconds(10)));
  EXPECT_FALSE(passed.TimedWaitForCount(3, std::chrono::milliseconds(20)));
}

TEST(SynchronizedCounterTest, WaiterWakesWhenAnotherThreadIncrements) {
  SynchronizedCounter counter;
  // std::launch::async forces a real thread; a deferred task would not run until asked for its
  // result, and the timeout check below would mean nothing.
  auto waiter = std::async(std::launch::async, [&] { counter.WaitForCount(1); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  counter.IncCount();
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace

// At namespace scope, as the agent's works are.
class ThreadingProbeWork : public Work {
 public:
  void Process(char*, unsigned, char*, unsigned) override {}
  std::string ToStr() override { return "path=/a"; }
};

namespace s3link {
// Sits in a named namespace so that its mangled name takes the nested form, N6s3link10ExportWorkE,
// which starts with N instead of a digit.
class ExportWork : public Work {
 public:
  void Process(char*, unsigned, char*, unsigned) override {}
};
}  // namespace s3link

namespace {

class FixedMessage : public WorkMessage {
 public:
  std::string ToStr() const override { return "NoMsgDetails"; }
};

TEST(WorkTest, ClassNameOfWorks) {
  EXPECT_EQ(ThreadingProbeWork().ClassName(), "ThreadingProbeWork");
  std::string nested = s3link::ExportWork().ClassName();
  // A nested name is not reduced to the bare class name, so the test checks just the leading N and
  // that the class name is in there.
  EXPECT_EQ(nested.substr(0, 1), "N");
  EXPECT_NE(nested.find("ExportWork"), std::string::npos);
  struct Case {
    const char* mangled;
    std::string name;
  } cases[] = {
      {"11ListAclWork", "ListAclWork"}, {"*9DummyWork", "DummyWork"}, {"123", "-"}, {"", "-"}, {"i", "i"}};
  // A leading star and the length digits are dropped, so "*9DummyWork" gives "DummyWork". "123"
  // has nothing left after its digits and becomes "-".
  for (const auto& c : cases) EXPECT_EQ(ClassNameFromMangled(c.mangled), c.name) << c.mangled;
}

TEST(WorkTest, WorkInfoReportsOnlyWhileBusy) {
  auto info = std::make_shared<WorkInfo>(0, "w3");
  // "keep" is a marker: an output that still holds it afterwards was not written by GetInfo.
  std::string name = "keep", op = "keep", details = "keep", from = "keep";
  TimeFine start;
  EXPECT_FALSE(info->GetInfo(name, op, details, start, from));
  EXPECT_EQ(name + op + details + from, "keepkeepkeepkeep");

  ThreadingProbeWork work;
  // Attaching the record also marks it busy; until an operation type is set, the class name stands
  // in for it.
  work.SetWorkInfo(info);
  EXPECT_TRUE(info->IsBusy());
  ASSERT_TRUE(info->GetInfo(name, op, details, start, from));
  EXPECT_EQ(name, "w3");
  EXPECT_EQ(op, "ThreadingProbeWork");
  EXPECT_EQ(details, "path=/a");
  EXPECT_EQ(from, "keep");  // no message recorded

  FixedMessage msg;
  // The details now come from the message instead of the work, and the sender is built from the
  // peer: type 1 shows as "mds", followed by its id and address, joined by dots.
  work.SetOpType("Heartbeat", &msg, WorkPeer{1, 300, "10.0.0.5"});
  ASSERT_TRUE(info->GetInfo(name, op, details, start, from));
  EXPECT_EQ(op, "Heartbeat");
  EXPECT_EQ(details, "NoMsgDetails");
  EXPECT_EQ(from, "mds.300.10.0.0.5");

  // With the message gone, the details fall back to the work's own ToStr and the sender is again
  // left unwritten.
  work.SetInfoMsgNull();
  from = "keep";
  ASSERT_TRUE(info->GetInfo(name, op, details, start, from));
  EXPECT_EQ(details, "path=/a");
  EXPECT_EQ(from, "keep");

  EXPECT_TRUE(info->ClearBusy());
  EXPECT_FALSE(info->GetInfo(name, op, details, start, from));
}

// A work without a WorkInfo must accept both calls without dereferencing the missing record.
TEST(WorkTest, SetOpTypeWithoutWorkInfoChangesNothing) {
  ThreadingProbeWork work;
  FixedMessage msg;
  work.SetOpType("op", &msg, WorkPeer{});
  work.SetInfoMsgNull();
  EXPECT_EQ(work.GetWorkInfo(), nullptr);
}

// Values are cut, not rounded: 999999 stays "999ms" and 2150000 gives "2.1s". The unit changes at
// 1000 and at 1000000 microseconds.
TEST(TimeTest, PrintDurations) {
  struct Case {
    unsigned micros;
    std::string text;
  } cases[] = {
      {0, "0us"},       {999, "999us"},      {1000, "1ms"},     {999999, "999ms"},
      {1000000, "1.0s"}, {2000001, "2.0s"}, {2150000, "2.1s"}, {4294967295u, "4294.9s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Time::Print(c.micros), c.text) << c.micros;
}

}  // namespace
