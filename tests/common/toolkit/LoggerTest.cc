/*
 * Checks Logger and its macros through the text that reaches a temporary file. The fixture
 * installs a logger with a fixed clock as the process-wide Logger::logger_ before each of its
 * tests and removes it afterwards, since a second one is refused. Tests log through the macros or
 * by direct calls, then flush and compare lines. They cover level filters, the function and line
 * named, escaping and cutting of arguments, backtraces, many threads at once, and recovery after
 * failed writes.
 */
#include "common/toolkit/Logger.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <sstream>
#include <thread>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/ThreadName.h"
#include "support/TempDir.h"

namespace logger_test {
namespace {

// The 1234 nanoseconds appear as .000001234 in the expected lines, padded to nine digits.
timespec FixedClock() { return timespec{1700000000, 1234}; }
size_t FixedLocalTime(unsigned long, char* buffer, unsigned long size) {
  return static_cast<size_t>(snprintf(buffer, size, "Nov14 22:13:20"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Installs a logger writing to a temporary file for the test's duration.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("agent.log");
    // A logger left installed would make Install throw. Level 3 lets INFO through and stops DBG,
    // which the filter tests rely on.
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(3, path_, FixedClock, FixedLocalTime));
  }
  void TearDown() override { Logger::logger_.reset(); }
  std::string Content() {
    fflush(nullptr);
    return ReadWholeFile(path_);
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(LoggerTest, ExactLineFormat) {
  // Runs in a thread of its own because the name is part of the line; set on the test's thread, it
  // would also show up in later tests that expect "Unknown".
  std::thread([] {
    ThreadName::SetCurrent("worker1");
    Logger::logger_->Log(LogTopic_GENERAL, Log_WARN, "SendReq", 42, "hello world");
  }).join();
  // A thread that never set a name is logged as "Unknown", and line -1 is printed as 0.
  std::thread([] { Logger::logger_->Log(LogTopic_GENERAL, Log_INFO, "", -1, "no name"); }).join();
  EXPECT_EQ(Content(),
            "[WARN] [Nov14 22:13:20.000001234 worker1 SendReq:42] hello world\n"
            "[INFO] [Nov14 22:13:20.000001234 Unknown :0] no name\n");
}

TEST_F(LoggerTest, TopicLevelsFilterAndSkipFormatting) {
  int formatted = 0;
  auto counted = [&] {
    formatted++;
    return 7;
  };
  LOG(GENERAL, DBG, "debug {}", counted());
  EXPECT_EQ(formatted, 0) << "arguments of a filtered line must not be evaluated";
  LOG(GENERAL, INFO, "info {}", counted());
  EXPECT_EQ(formatted, 1);
  LOG(UNKNOWN, FATAL, "never");
  // Raises the topics far enough for CTX, but UNKNOWN stays at -1 and so drops even FATAL.
  Logger::logger_->SetAllLogLevels(5);
  LOG(UNKNOWN, FATAL, "never either");
  for (int t = 0; t < kLogTopicCount; t++)
    Logger::logger_->Log(static_cast<LogTopic>(t), Log_CTX, "f", 1, "ctx");
  // Comes after the loop, so the CTX line of S3 still counts. At -1 a topic writes nothing, not
  // even FATAL.
  Logger::logger_->SetLogLevel(LogTopic_S3, -1);
  LOG(S3, FATAL, "silenced topic");

  auto lines = Lines(Content());
  // One INFO line and one CTX line for each topic below kLogTopicCount.
  ASSERT_EQ(lines.size(), 1u + kLogTopicCount);
  EXPECT_EQ(lines[0].rfind("[INFO] [", 0), 0u);
  EXPECT_NE(lines[0].find(" TestBody:"), std::string::npos) << "short function name expected: " << lines[0];
  EXPECT_NE(lines[0].find("] info 7"), std::string::npos);
  for (int t = 1; t <= kLogTopicCount; t++) EXPECT_EQ(lines[t].rfind("[CTX] ", 0), 0u);
  EXPECT_EQ(Logger::logger_->GetLogLevel(LogTopic_UNKNOWN), -1);
  EXPECT_EQ(Logger::logger_->GetLogLevel(static_cast<LogTopic>(1000)), -1);
}

// A helper that writes its callers' lines.
void RefuseFor(const char* text, LogSite site = LogSite::Caller()) {
  // The default argument is evaluated where RefuseFor is called, so the site gives that function
  // and line instead of this one.
  LOG_AT(site, GENERAL, WARN, "{}", text);
}

int check_line = 0;
void CheckTheConfig() {
  // Records the line of the call that follows, so the two statements must stay on adjacent lines.
  check_line = __LINE__ + 1;
  RefuseFor("refused in the check");
}

TEST_F(LoggerTest, ALineNamesTheFunctionItsSiteGives) {
  CheckTheConfig();
  // The function name is replaced, while the line number is still that of this statement. The
  // declaration of named_line must directly follow, as it subtracts one from its own line.
  LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "named {}", 1);
  const int named_line = __LINE__ - 1;
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "filtered {}", 2);
  EXPECT_EQ(Content(), "[WARN] [Nov14 22:13:20.000001234 Unknown CheckTheConfig:" + std::to_string(check_line) +
                           "] refused in the check\n"
                           "[WARN] [Nov14 22:13:20.000001234 Unknown Process:" +
                           std::to_string(named_line) + "] named 1\n");
}

TEST(Logger, TopicNameTable) {
  const std::pair<const char*, LogTopic> expected[] = {
      {"general", LogTopic_GENERAL},
      {"states", LogTopic_STATES},
      {"mirroring", LogTopic_MIRRORING},
      {"workqueues", LogTopic_WORKQUEUES},
      {"pool", LogTopic_POOL},
      {"capacity", LogTopic_CAPACITY},
      {"communication", LogTopic_COMMUNICATION},
      {"sessions", LogTopic_SESSIONS},
      {"event-logger", LogTopic_EVENTLOGGER},
      {"kv", LogTopic_KV},
      {"standby", LogTopic_STANDBY},
      {"s3", LogTopic_S3},
      {"quota", LogTopic_QUOTA},
      {"database", LogTopic_DATABASE},
      {"qos", LogTopic_QOS},
      {"etcd", LogTopic_ETCD},
      {"migrate", LogTopic_MIGRATE},
      {"disk", LogTopic_DISK},
      {"recycle", LogTopic_RECYCLE},
      {"ec", LogTopic_EC},
      {"unknown", LogTopic_UNKNOWN},
  };
  // Ends the test on a size mismatch, so that the loop cannot read past a shorter table.
  ASSERT_EQ(Logger::LogTopics.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    EXPECT_STREQ(Logger::LogTopics[i].first, expected[i].first) << i;
    EXPECT_EQ(Logger::LogTopics[i].second, expected[i].second) << i;
  }
  // A topic's value is not always its position in the table: recycle has 18 for both, but ec
  // stands at index 19 with value 21, and unknown at index 20 with value 23.
  EXPECT_EQ(static_cast<int>(LogTopic_RECYCLE), 18);
  EXPECT_EQ(static_cast<int>(LogTopic_EC), 21);
  EXPECT_EQ(static_cast<int>(LogTopic_UNKNOWN), 23);
}

TEST_F(LoggerTest, OutsideTextCannotForgeLines) {
  std::string peer_name = "evil\n[ERR] [Nov14 forged";
  // Unescaped, the newline in the name would start a second line that looks like a genuine [ERR]
  // entry.
  LOG(GENERAL, WARN, "node {} with text {}", peer_name, "a\rb\x01");
  auto lines = Lines(Content());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("node evil\\n[ERR] [Nov14 forged with text a\\rb\\x01"), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, ManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      ThreadName::SetCurrent("t" + std::to_string(t));
      std::string payload(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; i++) LOG(GENERAL, INFO, "{} {}", i, payload);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines(Content());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    auto name_pos = line.find(" t");
    ASSERT_NE(name_pos, std::string::npos) << line;
    // Turns the thread's number into its letter: "t3" gives 'd'. Only one digit is read, so this
    // works for up to ten threads.
    char letter = static_cast<char>('a' + (line[name_pos + 2] - '0'));
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, letter)) << line;
  }
}

TEST_F(LoggerTest, Backtrace) {
  char frame1[] = "/usr/bin/lorm-agent(_ZN6Logger4InitEv+0x1c) [0x5555]";
  char frame2[] = "/lib/libc.so.6(main+0x10) [0x7777]";
  char frame3[] = "[0x12345]";
  char* symbols[] = {frame1, frame2, frame3};
  // The three frames show the cases: a mangled name is demangled, a plain one such as main only
  // gains "()", and a frame without parentheses is copied as it is.
  Logger::logger_->WriteBacktrace(3, symbols);
  Logger::logger_->LogBacktrace(0, nullptr);
  EXPECT_EQ(Content(),
            "[ERR] [Nov14 22:13:20.000001234 Unknown :0] Backtrace:\n"
            "/usr/bin/lorm-agent:Logger::Init()+0x1c\n"
            "/lib/libc.so.6:main()+0x10\n"
            "[0x12345]\n"
            "[ERR] [Nov14 22:13:20.000001234 Unknown :0] Note: No symbols for backtrace available\n");
}

TEST(Logger, SecondLoggerRefused) {
  Logger::logger_.reset();
  Logger::Install(std::make_unique<Logger>(3, ""));
  try {
    Logger::Install(std::make_unique<Logger>(3, ""));
    FAIL() << "second logger accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "attempted to create a second system-wide logger");
  }
  // Leaves no logger installed for the tests that follow.
  Logger::logger_.reset();
}

TEST(Logger, UnopenableFile) {
  try {
    Logger logger(3, "/nonexistent-dir-lorm/agent.log");
    FAIL() << "opened a file in a missing directory";
  } catch (const InvalidConfigException& e) {
    EXPECT_STREQ(e.what(), "Failed to open /nonexistent-dir-lorm/agent.log");
  }
}

TEST(Logger, RealTimeTextShape) {
  // The local text of second 0 depends on the time zone, so only its length is checked.
  char buf[32];
  size_t len = Logger::TimeToBuf(0, buf, sizeof(buf));
  EXPECT_EQ(len, strlen(buf));
  EXPECT_EQ(len, 14u) << buf;  // "%b%d %X": three letters, two digits, space, hh:mm:ss
}

}  // namespace

namespace {

TEST_F(LoggerTest, ALongTextArgumentIsCutWithTheCountLeftOut) {
  const std::string huge(4 * 1024 * 1024, 'p');
  // Exactly at the limit: a text of this size is kept whole, and only a longer one is cut.
  const std::string exact(logdetail::kMaxLogArgBytes, 'e');
  LOG(GENERAL, WARN, "path={} ok={}", huge, exact);
  auto lines = Lines(Content());
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected = "path=" + std::string(logdetail::kMaxLogArgBytes, 'p') + "...[" +
                               std::to_string(huge.size() - logdetail::kMaxLogArgBytes) + " bytes left out] ok=" + exact;
  const size_t text = lines[0].find("] path=");
  ASSERT_NE(text, std::string::npos);
  // Compared as a flag: a failure must not print megabytes.
  EXPECT_TRUE(lines[0].substr(text + 2) == expected) << lines[0].size();
  // Control characters of the part kept are still escaped.
  LOG(GENERAL, WARN, "{}", "\n" + huge);
  lines = Lines(Content());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("] \\np"), std::string::npos);
  EXPECT_NE(lines[1].find("bytes left out]"), std::string::npos);
}

// A write that fails with ENOSPC while `full` is set, as on a full disk; a
// failure may leave part of the line written.
std::atomic<bool> full{false};
std::atomic<bool> tear{false};
ssize_t DiskWrite(int fd, const void* buf, size_t len) {
  if (full.load()) {
    // Clearing the flag makes the tear happen once: that write stores 4 bytes and reports a short
    // count, and the next call fails with ENOSPC.
    if (tear.exchange(false) && len > 4) return ::write(fd, buf, 4);
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, len);
}

TEST(Logger, AFailedWriteIsReportedOnceAndAgainWhenWritingWorks) {
  TempDir dir;
  std::string path = dir.File("agent.log");
  Logger::logger_.reset();
  Logger::Install(std::make_unique<Logger>(3, path, FixedClock, FixedLocalTime, DiskWrite));
  testing::internal::CaptureStderr();
  LOG(GENERAL, INFO, "before");
  full = true;
  tear = true;
  // The first of these leaves "[INF" in the file before failing and the other two leave nothing,
  // yet all three count as lost and only one message appears.
  for (int i = 0; i < 3; i++) LOG(GENERAL, INFO, "lost {}", i);
  full = false;
  // The first write that succeeds reports the recovery; the line after it adds no message.
  LOG(GENERAL, INFO, "after");
  LOG(GENERAL, INFO, "again");
  std::string err = testing::internal::GetCapturedStderr();
  Logger::logger_.reset();
  EXPECT_EQ(err, "lorm-agent: cannot write the log " + path +
                     ": No space left on device; log lines are lost until writing works again\n"
                     "lorm-agent: writing the log " + path + " works again; 3 log lines were lost\n");
  // The torn line is ended before the next one, which stays whole.
  auto lines = Lines(ReadWholeFile(path));
  // The lines are "before", the torn piece, "after" and "again".
  ASSERT_EQ(lines.size(), 4u) << ReadWholeFile(path);
  EXPECT_NE(lines[0].find("] before"), std::string::npos);
  EXPECT_EQ(lines[1], "[INF");
  EXPECT_NE(lines[2].find("] after"), std::string::npos);
  EXPECT_NE(lines[3].find("] again"), std::string::npos);
}

}  // namespace
}  // namespace logger_test
