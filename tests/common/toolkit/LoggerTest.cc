#include "common/toolkit/Logger.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/ThreadName.h"
#include "support/TempDir.h"

namespace {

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
  std::thread([] {
    ThreadName::SetCurrent("worker1");
    Logger::logger_->Log(LogTopic_GENERAL, Log_WARN, "SendReq", 42, "hello world");
  }).join();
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
  Logger::logger_->SetAllLogLevels(5);
  LOG(UNKNOWN, FATAL, "never either");
  for (int t = 0; t < kLogTopicCount; t++)
    Logger::logger_->Log(static_cast<LogTopic>(t), Log_CTX, "f", 1, "ctx");
  Logger::logger_->SetLogLevel(LogTopic_S3, -1);
  LOG(S3, FATAL, "silenced topic");

  auto lines = Lines(Content());
  ASSERT_EQ(lines.size(), 1u + kLogTopicCount);
  EXPECT_EQ(lines[0].rfind("[INFO] [", 0), 0u);
  EXPECT_NE(lines[0].find(" TestBody:"), std::string::npos) << "short function name expected: " << lines[0];
  EXPECT_NE(lines[0].find("] info 7"), std::string::npos);
  for (int t = 1; t <= kLogTopicCount; t++) EXPECT_EQ(lines[t].rfind("[CTX] ", 0), 0u);
  EXPECT_EQ(Logger::logger_->GetLogLevel(LogTopic_UNKNOWN), -1);
  EXPECT_EQ(Logger::logger_->GetLogLevel(static_cast<LogTopic>(1000)), -1);
}

TEST_F(LoggerTest, OutsideTextCannotForgeLines) {
  std::string peer_name = "evil\n[ERR] [Nov14 forged";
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
    char letter = static_cast<char>('a' + (line[name_pos + 2] - '0'));
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, letter)) << line;
  }
}

TEST_F(LoggerTest, Backtrace) {
  char frame1[] = "/usr/bin/lorm-agent(_ZN6Logger4InitEv+0x1c) [0x5555]";
  char frame2[] = "/lib/libc.so.6(main+0x10) [0x7777]";
  char frame3[] = "[0x12345]";
  char* symbols[] = {frame1, frame2, frame3};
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
  char buf[32];
  size_t len = Logger::TimeToBuf(0, buf, sizeof(buf));
  EXPECT_EQ(len, strlen(buf));
  EXPECT_EQ(len, 14u) << buf;  // "%b%d %X": three letters, two digits, space, hh:mm:ss
}

}  // namespace
