// The Task service's works run in process against the stand-in: the order
// of CreateTask's checks, the quota pre-check through a fake pre-work, the
// listing's API form, and the fixed texts of abort and delete. Nothing a
// refusal covers reaches the master.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "common/threading/CountedWork.h"
#include "task/AbortTaskWork.h"
#include "task/CreateTaskWork.h"
#include "task/DeleteTaskWork.h"
#include "task/ListTaskWork.h"
#include "task/TaskCluster.h"

namespace task_works_test {
namespace {

using task::Task;
using task::TaskOp;
using task::TaskStatus;
using task::TaskType;
using tasktest::TaskCluster;

// A pre-work that answers `err` and `text`, and `quota_id` on success,
// recording the record it was given.
class FakeQuotaPreWork : public CountedWork {
 public:
  // The copy in slots_ still points at the creator's own record, error, text and quota id, so the
  // creator must keep those in place until Run has returned. The base class gets the same
  // creator's counter.
  FakeQuotaPreWork(const task::QuotaPreWorkSlots& slots, LormErr err, std::string text, uint64_t quota_id,
                   Task* seen)
      : CountedWork(slots.counter), slots_(slots), err_(err), text_(std::move(text)), quota_id_(quota_id), seen_(seen) {}

 private:
  // The task is copied into the test's record before the answer is written. On an error the quota
  // id slot stays as the creator left it, so a refusal cannot pass on an id.
  void Run() override {
    *seen_ = *slots_.task;
    *slots_.err = err_;
    *slots_.result = text_;
    if (err_ == LormErr_OK) *slots_.quota_id = quota_id_;
  }
  void AnswerException() override {}

  const task::QuotaPreWorkSlots slots_;
  const LormErr err_;
  const std::string text_;
  const uint64_t quota_id_;
  // Points at the fixture's pre_work_saw_, which outlives the work; this object does not own it.
  Task* const seen_;
};

// The parts of a CreateTask response the tests compare, copied out because the response itself is
// local to Create.
struct Reply {
  LormErr err;
  std::string text;
  uint32_t load_id;
};

class TaskWorksTest : public testing::Test {
 protected:
  // Runs CreateTask's work for a request of these fields on this thread.
  Reply Create(TaskType type, TaskOp op, uint32_t threads, uint32_t load_id, const std::string& path,
               task::QuotaPreWorkMaker pre_work = {}) {
    PaskAgent::CreateTaskRequest request;
    // Type and op are cast by number, so values without a named enumerator, such as TaskOp{4} or
    // TaskType{0}, reach the work unchanged.
    request.set_type(static_cast<PaskAgent::TaskType>(type));
    request.set_op(static_cast<PaskAgent::TaskOp>(op));
    request.set_threads(threads);
    request.set_load_id(load_id);
    request.set_path(path);
    // Quota data goes into requests of other types too, so the rows of a table differ only in the
    // fields they list. The "1G" is what the pre-check test later finds in pre_work_saw_.
    request.mutable_add_projectquota()->set_path(path);
    request.mutable_add_projectquota()->set_space_limit("1G");
    PaskAgent::CreateTaskResponse response;
    // Starts at OK, so the check after Process fails only if the work writes another value.
    // Refusals are expected in the response's result instead.
    LormErr status = LormErr_OK;
    SynchronizedCounter counter;
    CreateTaskWork work(request, &response, &status, &counter, c.Ops(), std::move(pre_work));
    // The work runs to its end inside this call, so the response can be read right after it
    // without waiting. The count of 1 must hold for refused requests as well as for created tasks.
    work.Process(nullptr, 0, nullptr, 0);
    EXPECT_EQ(counter.Count(), 1);
    EXPECT_EQ(status, LormErr_OK) << "the error word stays 0";
    return {static_cast<LormErr>(response.result().error_code()), response.result().result(), response.load_id()};
  }

  // Returns a maker and not a work: pre_works_ grows only when CreateTaskWork asks for the
  // pre-work, so a count of 0 shows that the pre-check never got that far. The answer is captured
  // by value, but the counter and the seen record belong to the fixture, which must outlive the
  // maker.
  task::QuotaPreWorkMaker PreWork(LormErr err, const std::string& text, uint64_t quota_id = 0) {
    return [this, err, text, quota_id](const task::QuotaPreWorkSlots& slots) {
      ++pre_works_;
      return std::make_unique<FakeQuotaPreWork>(slots, err, text, quota_id, &pre_work_saw_);
    };
  }

  // GoogleTest builds a new fixture for each test, so the task table, the sent messages and
  // pre_works_ start afresh each time.
  TaskCluster c;
  int pre_works_ = 0;
  // Each fake pre-work that runs overwrites this, so it holds the task of the latest run only.
  Task pre_work_saw_;
};

TEST_F(TaskWorksTest, CreateRefusesBeforeAnyExchange) {
  struct Case {
    const char* what;
    TaskType type;
    TaskOp op;
    uint32_t threads;
    const char* text;
  };
  // The third row breaks two rules at once, 600 threads and a preload for a quota task, and the
  // thread text must win. The fourth row has the same type and op with 4 threads, which brings out
  // the op text.
  const Case cases[] = {
      {"no threads", TaskType::kTiering, TaskOp::kPreload, 0, "Task Failed, please check threads [1-512]"},
      {"one thread too many", TaskType::kBucketlink, TaskOp::kPreload, 513,
       "Task Failed, please check threads [1-512]"},
      {"a quota preload: the threads come first", TaskType::kProjectQuota, TaskOp::kPreload, 600,
       "Task Failed, please check threads [1-512]"},
      {"a quota preload", TaskType::kProjectQuota, TaskOp::kPreload, 4,
       "Task Failed, Invalid task op for project quota task"},
      {"a tiering task to add a quota", TaskType::kTiering, TaskOp::kAddQuota, 1, "Task Failed, Invalid task op"},
      {"a link task of no op", TaskType::kBucketlink, TaskOp{0}, 1, "Task Failed, Invalid task op"},
      {"a quota task of no op", TaskType::kProjectQuota, TaskOp{0}, 1,
       "Task Failed, Invalid task op for project quota task"},
      {"a quota task of an op beyond", TaskType::kProjectQuota, TaskOp{4}, 1,
       "Task Failed, Invalid task op for project quota task"},
  };
  for (const Case& k : cases) {
    // Load id 6 goes in but 0 must come back, since a refusal at this stage does not fill in the
    // response's load_id.
    Reply got = Create(k.type, k.op, k.threads, 6, "/tiered", PreWork(LormErr_OK, "unused"));
    EXPECT_EQ(got.err, LormErr_InvalidArgument) << k.what;
    EXPECT_EQ(got.text, k.text) << k.what;
    EXPECT_EQ(got.load_id, 0u) << k.what;
  }
  // Checked once after the loop, so a pre-work or a message to the master from one of the rows
  // above would show here.
  EXPECT_EQ(pre_works_, 0);
  EXPECT_EQ(c.SentTaskOps(), 0u);
}

TEST_F(TaskWorksTest, CreateGoesOnToTheMaster) {
  struct Case {
    const char* what;
    TaskType type;
    TaskOp op;
    uint32_t threads;
    uint32_t load_id;
    const char* path;
    LormErr err;
    const char* text;
  };
  // The deletion row passes with 0 threads, so the limit of 1 to 512 does not bind that op. The
  // last three rows pass the work's own checks and are refused later, with texts that lack the
  // "Task Failed" opening.
  const Case cases[] = {
      {"one thread", TaskType::kTiering, TaskOp::kPreload, 1, 6, "/tiered", LormErr_OK, "Create task successfully"},
      {"512 threads", TaskType::kBucketlink, TaskOp::kPreload, 512, 5, "/linked", LormErr_OK,
       "Create task successfully"},
      {"a quota deletion skips the pre-check", TaskType::kProjectQuota, TaskOp::kDeleteQuota, 0, 8, "/plain",
       LormErr_OK, "Create task successfully"},
      {"a link task on a path of no link", TaskType::kBucketlink, TaskOp::kPreload, 2, 5, "/plain",
       LormErr_NotSupported, "No bucketlink found on path"},
      {"no type and no op", TaskType{0}, TaskOp{0}, 1, 3, "/plain", LormErr_InvalidArgument, "Unknown task op"},
      {"no type", TaskType{0}, TaskOp::kAddQuota, 1, 3, "/plain", LormErr_NotSupported, "Unknown task type"},
  };
  for (const Case& k : cases) {
    Reply got = Create(k.type, k.op, k.threads, k.load_id, k.path, PreWork(LormErr_OK, "unused"));
    EXPECT_EQ(got.err, k.err) << k.what;
    EXPECT_EQ(got.text, k.text) << k.what;
    EXPECT_EQ(got.load_id, k.load_id) << k.what << ": the record's load_id once the create was tried";
  }
  EXPECT_EQ(pre_works_, 0);
  // Three of the six rows succeed, and only those leave a record; the refused ones still echo
  // their load_id but store nothing.
  EXPECT_EQ(c.table().Tasks().size(), 3u);
}

// The three calls share one table and one pre-work counter, so their order matters: the refusal
// stores nothing, the second call stores the one task, and the third must leave the table at that
// size.
TEST_F(TaskWorksTest, AddQuotaRunsThePreCheckFirst) {
  // The pre-work's error and text must reach the caller unchanged, and no message may go to the
  // master.
  Reply refused =
      Create(TaskType::kProjectQuota, TaskOp::kAddQuota, 1, 0, "/plain", PreWork(LormErr_AlreadyExist, "Exists."));
  EXPECT_EQ(refused.err, LormErr_AlreadyExist);
  EXPECT_EQ(refused.text, "Exists.");
  EXPECT_EQ(refused.load_id, 0u);
  EXPECT_EQ(pre_work_saw_.add_quota.space_limit, "1G") << "the pre-work gets the task's quota data";
  EXPECT_EQ(c.SentTaskOps(), 0u);

  // The quota id 0x100000007 is 2^32 + 7, so cutting it to the 32-bit load_id leaves 7. That value
  // replaces the request's 0 both in the reply and in the stored task. The pre-work's own success
  // text is dropped in favour of the create's.
  Reply created = Create(TaskType::kProjectQuota, TaskOp::kAddQuota, 1, 0, "/plain",
                         PreWork(LormErr_OK, "Add project quota processing.", 0x100000007ULL));
  EXPECT_EQ(created.err, LormErr_OK);
  EXPECT_EQ(created.text, "Create task successfully");
  EXPECT_EQ(created.load_id, 7u) << "the low 32 bits of the stored quota record's id";
  ASSERT_EQ(c.table().Tasks().size(), 1u);
  EXPECT_EQ(c.table().Tasks().begin()->second.load_id, 7u);
  EXPECT_EQ(pre_works_, 2);

  // No maker is passed, so the default empty one applies and the add is refused instead of going
  // ahead unchecked. It comes after the pre_works_ check, which counts the two calls above.
  Reply unserved = Create(TaskType::kProjectQuota, TaskOp::kAddQuota, 1, 0, "/plain");
  EXPECT_EQ(unserved.err, LormErr_NotSupported) << "no pre-work to run";
  EXPECT_EQ(c.table().Tasks().size(), 1u);
}

// Calls the pre-check directly, because through Process a quota preload is already turned away by
// the op check. The request stays empty: the verdict depends on the task passed in. Both refusals
// come before the maker is called.
TEST_F(TaskWorksTest, PreCheckRefusesWhatIsNoQuotaTask) {
  PaskAgent::CreateTaskResponse response;
  LormErr status = LormErr_OK;
  SynchronizedCounter counter;
  CreateTaskWork work(PaskAgent::CreateTaskRequest(), &response, &status, &counter, c.Ops(),
                      PreWork(LormErr_OK, "unused"));
  Task link = tasktest::TaskOf(TaskType::kBucketlink, TaskOp::kAddQuota, 1, "/plain");
  EXPECT_EQ(work.PreCheckQuotaTask(link), (task::TaskResult{LormErr_NotSupported, "Unknown task type"}));
  Task preload = tasktest::TaskOf(TaskType::kProjectQuota, TaskOp::kPreload, 1, "/plain");
  EXPECT_EQ(work.PreCheckQuotaTask(preload), (task::TaskResult{LormErr_NotSupported, "No taskop found"}));
  EXPECT_EQ(pre_works_, 0);
}

// Local time is UTC while the object lives.
class UtcZone {
 public:
  UtcZone() {
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    // The C library reads TZ again here; without it, local time conversions could keep using the
    // old zone.
    tzset();
  }
  ~UtcZone() {
    // A TZ that was not set left saved_ empty, so it is removed again. The environment belongs to
    // the whole process, and later tests would otherwise run in UTC.
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string saved_;
};

PaskAgent::ListTaskResponse RunList(TaskCluster& c, uint32_t load_id, PaskAgent::TaskType type) {
  PaskAgent::ListTaskRequest request;
  request.set_load_id(load_id);
  request.set_type(type);
  PaskAgent::ListTaskResponse response;
  LormErr status = LormErr_OK;
  SynchronizedCounter counter;
  // The temporary work is gone at the end of this statement, and by then it has filled the
  // response, which is returned by value.
  ListTaskWork(request, &response, &status, &counter, c.Ops()).Process(nullptr, 0, nullptr, 0);
  EXPECT_EQ(counter.Count(), 1);
  EXPECT_EQ(status, LormErr_OK);
  return response;
}

TEST_F(TaskWorksTest, ListChecksAndTheApiForm) {
  // Needed for the two start times compared below, which are written out in local time.
  UtcZone utc;
  // Both fields are wrong here and the load_id text wins; with load_id 1 on the next line, the
  // type is the one refused.
  EXPECT_EQ(RunList(c, 0, PaskAgent::TYPE_UNKNOW).result().result(), "Task Failed, Invalid task load_id");
  EXPECT_EQ(RunList(c, 1, PaskAgent::TYPE_UNKNOW).result().result(), "Task Failed, Invalid task type");
  EXPECT_EQ(RunList(c, 0, PaskAgent::kTiering).result().error_code(), 20u);
  EXPECT_EQ(c.SentTaskOps(), 0u);

  Task waiting = tasktest::TaskOf(TaskType::kProjectQuota, TaskOp::kDeleteQuota, 4, "");
  waiting.id = 3;
  waiting.status = TaskStatus::kWait;
  waiting.delete_quota = {"/q", "e-1", true};
  // The copy keeps load_id 4 and the quota type, so a single listing must return both tasks.
  Task running = waiting;
  running.id = 5;
  running.code_ver = 2;
  running.agent_id = 515;
  // A status outside the named ones, which the listing must show as "Invalid".
  running.status = TaskStatus{9};
  running.op = TaskOp::kAddQuota;
  running.add_quota = {1, "/q", "3G", 7, true, false, true};
  running.total = 20;
  running.success = 10;
  running.failed = 1;
  // The start is in nanoseconds: 1704164645 seconds after the epoch is 2024-01-02 03:04:05 UTC.
  // The LL suffixes keep the product, about 1.7e18, in 64 bits.
  running.start = 1704164645LL * 1000000000LL;
  for (const Task& t : {waiting, running}) c.table().Add(t);

  PaskAgent::ListTaskResponse listed = RunList(c, 4, PaskAgent::kProjectQuota);
  EXPECT_EQ(listed.result().error_code(), 0u);
  EXPECT_EQ(listed.result().result(), "Task successfully");
  ASSERT_EQ(listed.task_map_size(), 2);
  // The map is keyed by task id, not by position. The references w and r point into listed, which
  // therefore has to stay alive and unchanged while they are read.
  const PaskAgent::TaskInfo& w = listed.task_map().at(3);
  EXPECT_EQ(w.status(), "Wait");
  EXPECT_EQ(w.op(), "DeleteQuota");
  EXPECT_EQ(w.type(), "ProjectQuota");
  EXPECT_EQ(w.threads(), 1u);
  EXPECT_EQ(w.progress().start(), "1970-01-01 00:00:00") << "a task not started shows the epoch";
  EXPECT_EQ(w.delete_projectquota().eid(), "e-1");
  EXPECT_TRUE(w.has_add_projectquota()) << "every sub-message is present";
  const PaskAgent::TaskInfo& r = listed.task_map().at(5);
  EXPECT_EQ(r.status(), "Invalid");
  EXPECT_EQ(r.op(), "AddQuota");
  EXPECT_EQ(r.code_ver(), 2u);
  EXPECT_EQ(r.agent_id(), 515u);
  EXPECT_EQ(r.load_id(), 4u);
  EXPECT_EQ(r.progress().start(), "2024-01-02 03:04:05");
  EXPECT_EQ(r.progress().total(), 20u);
  EXPECT_EQ(r.progress().success(), 10u);
  EXPECT_EQ(r.progress().failed(), 1u);
  EXPECT_EQ(r.add_projectquota().space_limit(), "3G");
  EXPECT_EQ(r.add_projectquota().op(), PaskAgent::AddProjectQuota::UPDATE);
  EXPECT_TRUE(r.add_projectquota().project_continue());

  // Both tasks are still in the table, so the empty map below comes from the failed exchange and
  // not from a lack of tasks.
  c.Answer(task::TaskMsgOp::kList, LormErr_InternalError);
  PaskAgent::ListTaskResponse failed = RunList(c, 4, PaskAgent::kProjectQuota);
  EXPECT_EQ(failed.result().error_code(), static_cast<uint32_t>(LormErr_InternalError));
  EXPECT_EQ(failed.result().result(), "List task failed");
  EXPECT_EQ(failed.task_map_size(), 0);
}

TEST_F(TaskWorksTest, AbortAndDeleteAnswerFixedTexts) {
  Task done = tasktest::TaskOf(TaskType::kTiering, TaskOp::kPreload, 6, "/tiered");
  done.id = 2;
  done.status = TaskStatus::kSuccess;
  Task waiting = done;
  waiting.id = 3;
  waiting.status = TaskStatus::kWait;
  for (const Task& t : {done, waiting}) c.table().Add(t);

  // make_pair copies the text into a std::string, so the pair stays valid after the local response
  // is gone and has the same type as the expected pairs.
  auto abort = [&](uint64_t id, PaskAgent::TaskType type) {
    PaskAgent::AbortTaskRequest request;
    request.set_id(id);
    request.set_type(type);
    PaskAgent::AbortTaskResponse response;
    LormErr status = LormErr_OK;
    SynchronizedCounter counter;
    AbortTaskWork(request, &response, &status, &counter, c.Ops()).Process(nullptr, 0, nullptr, 0);
    EXPECT_EQ(status, LormErr_OK);
    return std::make_pair(response.result().error_code(), response.result().result());
  };
  auto remove = [&](uint64_t id, PaskAgent::TaskType type) {
    PaskAgent::DeleteTaskRequest request;
    request.set_id(id);
    request.set_type(type);
    PaskAgent::DeleteTaskResponse response;
    LormErr status = LormErr_OK;
    SynchronizedCounter counter;
    DeleteTaskWork(request, &response, &status, &counter, c.Ops()).Process(nullptr, 0, nullptr, 0);
    EXPECT_EQ(status, LormErr_OK);
    return std::make_pair(response.result().error_code(), response.result().result());
  };
  // Refusals share one text, and only the code tells them apart: 29 for the finished task, 20 for
  // id 0 or an unknown type, 8 for an id the table lacks.
  const std::string refused = "Task Failed, please check id or type";
  EXPECT_EQ(abort(2, PaskAgent::kTiering), std::make_pair(29u, refused)) << "a finished task";
  EXPECT_EQ(abort(0, PaskAgent::kTiering), std::make_pair(20u, refused));
  EXPECT_EQ(abort(9, PaskAgent::kTiering), std::make_pair(8u, refused));
  // Task 3 is still waiting, so it can be aborted. The record stays in the table afterwards, or
  // the deletion two lines below would not find it.
  EXPECT_EQ(abort(3, PaskAgent::kTiering), std::make_pair(0u, std::string("Task successfully")));
  EXPECT_EQ(remove(3, PaskAgent::TYPE_UNKNOW), std::make_pair(20u, refused));
  EXPECT_EQ(remove(3, PaskAgent::kTiering), std::make_pair(0u, std::string("Task successfully")));
  // The record is gone after the first deletion, so repeating it answers like an unknown id. What
  // remains in the table is the finished task 2.
  EXPECT_EQ(remove(3, PaskAgent::kTiering), std::make_pair(8u, refused));
  EXPECT_EQ(c.table().Tasks().size(), 1u);
}

}  // namespace
}  // namespace task_works_test
