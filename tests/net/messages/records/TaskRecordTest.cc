// The task record's texts: the enumerations' names, the log form with its
// data by type and op, and the time format.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/messages/records/TaskRecord.h"

namespace task {
namespace task_record_test {
namespace {

// Local time is UTC while the object lives; the earlier zone comes back.
class UtcZone {
 public:
  UtcZone() {
    // The value is copied into a string before setenv runs, because the pointer from getenv may
    // not survive a change to the environment.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    // An unset TZ differs from an empty one, so the optional remembers which it was and the
    // variable is removed if it was absent before.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library takes up the changed variable here; without this call, later local times could
    // still use UTC.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2024-01-02 03:04:05 UTC in nanoseconds.
constexpr int64_t kExampleStart = 1704164645LL * 1000000000LL;

Task ExampleTask() {
  Task t;
  t.id = 7;
  t.type = TaskType::kTiering;
  t.op = TaskOp::kPreload;
  t.load_id = 3;
  t.agent_id = 515;
  t.status = TaskStatus::kRunning;
  // Adding 999999999 nanoseconds stays within the same second, so the text must still end in
  // 04:05; rounding up would print 04:06.
  t.start = kExampleStart + 999999999;  // whole seconds only
  t.success = 10;
  t.total = 20;
  t.path = "/a";
  t.threads = 4;
  return t;
}

TEST(TaskRecordTest, EnumerationTexts) {
  struct Case {
    uint32_t value;
    const char* type;
    const char* status;
    const char* op;
  };
  // The three enumerations end at different values: 3 is the last named type and op, while status
  // runs to 5. Zero and everything past the end read as Invalid, including 0xFFFFFFFF.
  const Case cases[] = {
      {0, "Invalid", "Invalid", "Invalid"},  {1, "Bucketlink", "Wait", "Preload"},
      {2, "Tiering", "Running", "AddQuota"}, {3, "ProjectQuota", "Success", "DeleteQuota"},
      {4, "Invalid", "Failed", "Invalid"},   {5, "Invalid", "Abort", "Invalid"},
      {6, "Invalid", "Invalid", "Invalid"},  {0xFFFFFFFF, "Invalid", "Invalid", "Invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ToStr(static_cast<TaskType>(c.value)), c.type) << c.value;
    EXPECT_STREQ(ToStr(static_cast<TaskStatus>(c.value)), c.status) << c.value;
    EXPECT_STREQ(ToStr(static_cast<TaskOp>(c.value)), c.op) << c.value;
  }
}

TEST(TaskRecordTest, LogFormByTypeAndOp) {
  // The log form prints local time, so the expected text holds only while the zone is fixed to
  // UTC.
  UtcZone utc;
  EXPECT_EQ(ExampleTask().ToStr(),
            "code_ver=0, id=7, type=Tiering, op=Preload, load_id=3, agent_id=515, status=Running, "
            "progress=start=2024-01-02 03:04:05,end=--,done/total=10/20, data=path=/a threads=4");

  // The braces mark where with_op inserts the op's name, skipping the two characters. The text
  // ends in a comma because that is printed even when no data follows.
  const std::string head =
      "code_ver=-2, id=1, type=ProjectQuota, op={}, load_id=0, agent_id=0, status=Invalid, "
      "progress=start=--,end=2024-01-02 03:04:05,done/total=0/0,";
  struct Case {
    const char* what;
    TaskType type;
    TaskOp op;
    std::string want;
  };
  auto with_op = [&](const char* op) {
    return head.substr(0, head.find("{}")) + op + head.substr(head.find("{}") + 2);
  };
  // The data depends on type and op together, so a quota task with the preload op prints none
  // although its path is set. An unknown type replaces the whole line, head included.
  const Case cases[] = {
      {"add quota", TaskType::kProjectQuota, TaskOp::kAddQuota,
       with_op("AddQuota") + " data=op=1 path=/q space_limit=1G inode_limit=5 recursive=true ignore_existing=false "
                             "project_continue=true"},
      {"delete quota", TaskType::kProjectQuota, TaskOp::kDeleteQuota,
       with_op("DeleteQuota") + " data=path=/d eid=e force=false"},
      {"quota preload has no data", TaskType::kProjectQuota, TaskOp::kPreload, with_op("Preload")},
      {"an op of no data", TaskType::kProjectQuota, TaskOp{0}, with_op("Invalid")},
      {"no type", TaskType{0}, TaskOp::kPreload, "Unknow type=0"},
      {"a type beyond", TaskType{4}, TaskOp::kAddQuota, "Unknow type=4"},
  };
  for (const Case& c : cases) {
    Task t;
    t.code_ver = -2;
    t.id = 1;
    t.type = c.type;
    t.op = c.op;
    t.end = kExampleStart;
    t.path = "/p";
    t.add_quota = {1, "/q", "1G", 5, true, false, true};
    t.delete_quota = {"/d", "e", false};
    EXPECT_EQ(t.ToStr(), c.want) << c.what;
  }
  Task bucket = ExampleTask();
  bucket.type = TaskType::kBucketlink;
  bucket.op = TaskOp::kAddQuota;
  EXPECT_EQ(bucket.ToStr().find("data="), std::string::npos) << "a link task of another op prints no data";
}

TEST(TaskRecordTest, TimesAndTheNewRecord) {
  UtcZone utc;
  // Zero gets no special treatment here; the "--" for an unset time appears only in the task's log
  // form.
  EXPECT_EQ(FormatTaskTime(0), "1970-01-01 00:00:00") << "a time not set is the epoch in this form";
  EXPECT_EQ(FormatTaskTime(kExampleStart), "2024-01-02 03:04:05");
  // One nanosecond before the epoch belongs to the previous second. Division truncating toward
  // zero would give 1970-01-01 00:00:00 instead.
  EXPECT_EQ(FormatTaskTime(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(Task{}.threads, 1u);
  EXPECT_EQ(Task{}.status, TaskStatus{0});
}

}  // namespace
}  // namespace task_record_test
}  // namespace task
