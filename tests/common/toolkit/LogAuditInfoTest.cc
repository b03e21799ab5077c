// The audit log of the Logger: the filter, both line forms, the node id, the
// escaping of outside texts, switching on, changing and closing, the
// refused paths, and lines of many threads at once.
#include "common/toolkit/LogAuditInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "common/toolkit/FileEventType.h"
#include "common/toolkit/LogCapture.h"
#include "common/toolkit/Logger.h"
#include "common/toolkit/NamedException.h"
#include "support/TempDir.h"

namespace {

// The 1234 nanoseconds become the .000001234 in kStamp. The seconds do not matter, because
// FixedLocalTime ignores them and gives the same text in any time zone.
timespec FixedClock() { return timespec{1700000000, 1234}; }
size_t FixedLocalTime(unsigned long, char* buffer, unsigned long size) {
  return static_cast<size_t>(snprintf(buffer, size, "Nov14 22:13:20"));
}

constexpr const char* kStamp = "[Nov14 22:13:20.000001234]";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets kCallerFields, which makes the line end with uid, gid, comm and pid. The event holds only
// views, so the texts must outlive it; the tests pass literals.
AuditEvent Caller(uint32_t type, std::string_view uid = "1000", std::string_view gid = "100",
                  std::string_view comm = "cp", int32_t pid = 4242) {
  return AuditEvent{.word = type | AuditEvent::kCallerFields, .uid = uid, .gid = gid, .comm = comm, .pid = pid};
}
// Without the flag the line ends after the event's text.
AuditEvent Plain(uint32_t type) { return AuditEvent{.word = type}; }

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class LogAuditInfoTest : public testing::Test {
 protected:
  // This logger is held by the test and not installed as Logger::logger_, a place log_ has already
  // taken. Audit lines therefore go through this one, while the refusals of paths reach log_.
  std::unique_ptr<Logger> MakeLogger() { return std::make_unique<Logger>(3, "", FixedClock, FixedLocalTime); }
  // Flushes all open output streams first, because the logger still has the file open when this is
  // called.
  std::string Read(const std::string& path) {
    fflush(nullptr);
    return ReadWholeFile(path);
  }

  LogCapture log_;  // receives the refusals of CheckLogPath
  TempDir dir_;
  // A host without client mounts.
  const LogAuditInfo::ClientMountTest no_mount_ = [](const std::string&) { return false; };
};

TEST_F(LogAuditInfoTest, LinesByFilterAndForm) {
  struct Case {
    const char* what;
    std::string filter;
    AuditEvent event;
    const char* text;
    unsigned short node_id;
    std::string line;  // without the stamp; "" when nothing is written
  };
  // An event is written when its name occurs anywhere in the filter, so "xxMKDIRxx" lets MKDIR
  // through and "mkdir" does not. A type without a name is looked up as "Unknown type". The bit
  // 0x20000 lies above the type and is not the caller flag, so that row still gives RENAME in the
  // short form.
  const Case cases[] = {
      {"listed type", "CREATE,UNLINK", Caller(FileEventType_CREATE), "/a/f", 0,
       "[mds_id:0] @ event=CREATE, /a/f, uid=1000, gid=100, comm=cp, pid=4242"},
      {"second listed type, short form", "CREATE,UNLINK", Plain(FileEventType_UNLINK), "/a/g", 7,
       "[mds_id:7] @ event=UNLINK, /a/g"},
      {"type not listed", "CREATE,UNLINK", Caller(FileEventType_RMDIR), "/a/d", 0, ""},
      {"plain substring test", "xxMKDIRxx", Plain(FileEventType_MKDIR), "/m", 1, "[mds_id:1] @ event=MKDIR, /m"},
      {"names are case-sensitive", "mkdir", Plain(FileEventType_MKDIR), "/m", 1, ""},
      {"unknown type named in the filter", "Unknown type", Caller(12, "0", "0", "sh", -1), "/u", 65535,
       "[mds_id:65535] @ event=Unknown type, /u, uid=0, gid=0, comm=sh, pid=-1"},
      {"low 16 bits only make the type", "RENAME", Plain(0x20000 | FileEventType_RENAME), "/r", 0,
       "[mds_id:0] @ event=RENAME, /r"},
      {"unknown type not named", "CREATE", Plain(0xffff), "/u", 0, ""},
      {"empty filter", "", Caller(FileEventType_CREATE), "/a/f", 0, ""},
      {"outside texts escaped", "CREATE", Caller(FileEventType_CREATE, "1\n2", "3\r", "a\x01z"),
       "/a/x\n[mds_id:0] [Nov14 22:13:20.000000000] event=UNLINK, /forged", 0,
       "[mds_id:0] @ event=CREATE, /a/x\\n[mds_id:0] [Nov14 22:13:20.000000000] event=UNLINK, /forged, uid=1\\n2, "
       "gid=3\\r, comm=a\\x01z, pid=4242"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's index makes the file name, so no row sees the lines of another.
    std::string path = dir_.File(std::string("audit-") + std::to_string(&c - cases) + ".log");
    auto logger = MakeLogger();
    logger->UpdateLogAuditVec(c.filter, path, no_mount_);
    logger->SetLogAuditNodeID(c.node_id);
    logger->WriteAuditLine(c.event, c.text);
    // Destroys the logger before the file is read, so that no line is still held in a buffer.
    logger.reset();
    std::string want = c.line;
    // Puts the stamp in place of the '@' marker and adds the line's newline. The replacement hits
    // the first '@', which in each row is the marker, as only "[mds_id:N] " stands before it.
    if (!want.empty()) want.replace(want.find('@'), 1, kStamp).append("\n");
    EXPECT_EQ(ReadWholeFile(path), want);
  }
}

TEST_F(LogAuditInfoTest, NothingIsWrittenBeforeAFilterIsSet) {
  auto logger = MakeLogger();
  LogAuditInfo info;
  logger->GetLogAuditInfo(&info);
  EXPECT_EQ(info.filter, "");
  EXPECT_EQ(info.path, "");

  // Standard output is the stream while off: catch what reaches it.
  std::string out_path = dir_.File("stdout");
  // Text already buffered must still go to the real standard output, before the descriptor is
  // switched.
  fflush(stdout);
  // Keeps the real standard output open under another number, so that it can be put back below.
  int saved = dup(STDOUT_FILENO);
  FILE* out = fopen(out_path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // Between this call and the one that restores the descriptor there is no fatal assertion: its
  // early return would leave standard output redirected for the tests that follow.
  dup2(fileno(out), STDOUT_FILENO);
  logger->WriteAuditLine(Caller(FileEventType_CREATE), "/before");
  // An empty path keeps standard output and stores the filter.
  logger->UpdateLogAuditVec("CREATE", "", no_mount_);
  logger->WriteAuditLine(Plain(FileEventType_CREATE), "/after");
  // Flushed while still redirected; otherwise the audit line could land in the real standard
  // output.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  fclose(out);
  // "/before" is missing because the filter was still empty when it was written.
  EXPECT_EQ(ReadWholeFile(out_path), std::string("[mds_id:0] ") + kStamp + " event=CREATE, /after\n");
}

TEST_F(LogAuditInfoTest, UpdatesWhileOpenChangeTheFilterOrClose) {
  auto logger = MakeLogger();
  std::string first = dir_.File("first.log");
  std::string second = dir_.File("second.log");
  logger->UpdateLogAuditVec("CREATE", first, no_mount_);
  logger->WriteAuditLine(Plain(FileEventType_CREATE), "/1");

  // Open: a new path with a filter changes only the filter.
  logger->UpdateLogAuditVec("UNLINK", second, no_mount_);
  LogAuditInfo info;
  logger->GetLogAuditInfo(&info);
  EXPECT_EQ(info.filter, "UNLINK");
  EXPECT_EQ(info.path, first);
  logger->WriteAuditLine(Plain(FileEventType_CREATE), "/2");
  logger->WriteAuditLine(Plain(FileEventType_UNLINK), "/3");
  EXPECT_FALSE(FileExists(second));

  // An empty filter closes the file; later events go nowhere.
  logger->UpdateLogAuditVec("", second, no_mount_);
  logger->GetLogAuditInfo(&info);
  EXPECT_EQ(info.filter, "");
  EXPECT_EQ(info.path, "");
  logger->WriteAuditLine(Plain(FileEventType_UNLINK), "/4");
  std::string stamp = kStamp;
  // "/2" is missing because CREATE had left the filter by then, and "/4" because it came after the
  // file was closed.
  EXPECT_EQ(Read(first), "[mds_id:0] " + stamp + " event=CREATE, /1\n[mds_id:0] " + stamp + " event=UNLINK, /3\n");
  EXPECT_FALSE(FileExists(second));

  // Off again: the next update opens the path it names.
  logger->UpdateLogAuditVec("UNLINK", second, no_mount_);
  logger->WriteAuditLine(Plain(FileEventType_UNLINK), "/5");
  EXPECT_EQ(Read(second), "[mds_id:0] " + stamp + " event=UNLINK, /5\n");
}

TEST_F(LogAuditInfoTest, RefusedPathsLeaveTheAuditLogOff) {
  const std::string mounted_dir = dir_.Path() + "/mnt";
  // The directory has to exist, so that the mount test is the only reason left for a refusal.
  ASSERT_EQ(mkdir(mounted_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("plain").c_str(), 0755), 0);
  // The test is asked about the directory that would hold the log, not about the log file itself.
  const LogAuditInfo::ClientMountTest on_mount = [&mounted_dir](const std::string& dir) { return dir == mounted_dir; };

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir_.File("missing/audit.log"), "Failed to create audit log file as " + dir_.File("missing") + " does not exist"},
      {mounted_dir + "/audit.log", "Failed to create audit log file as " + mounted_dir + " is in lorm cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    log_.Clear();
    auto logger = MakeLogger();
    EXPECT_FALSE(LogAuditInfo::CheckLogPath(c.path, on_mount));
    logger->UpdateLogAuditVec("CREATE", c.path, on_mount);
    LogAuditInfo info;
    logger->GetLogAuditInfo(&info);
    EXPECT_EQ(info.filter, "");
    EXPECT_EQ(info.path, "");
    EXPECT_FALSE(FileExists(c.path));
    // Once from the check, once from the update; no function name, line 0.
    auto lines = log_.Find("ERR", " Unknown :0] " + c.error);
    EXPECT_EQ(lines.size(), 2u);
    // The total equals the matches above, so nothing else was logged.
    EXPECT_EQ(log_.Lines().size(), 2u);
  }
  // The same mount test accepts an existing directory elsewhere, and the log file itself need not
  // exist yet.
  EXPECT_TRUE(LogAuditInfo::CheckLogPath(dir_.File("plain/audit.log"), on_mount));
}

TEST_F(LogAuditInfoTest, UnopenableFileThrowsAndChangesNothing) {
  std::string path = dir_.File("is-a-directory");
  // The parent directory exists, so the path passes the check and the failure comes only when the
  // file is opened.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  auto logger = MakeLogger();
  try {
    logger->UpdateLogAuditVec("CREATE", path, no_mount_);
    FAIL() << "opened a directory as the audit file";
  } catch (const InvalidConfigException& e) {
    EXPECT_EQ(e.what(), "Failed to open " + path);
  }
  LogAuditInfo info;
  logger->GetLogAuditInfo(&info);  // would hang if the lock were still held
  EXPECT_EQ(info.filter, "");
  EXPECT_EQ(info.path, "");
  std::string good = dir_.File("audit.log");
  // Opening a path here proves that the failed update left the audit log off; had it counted as
  // open, only the filter would have changed.
  logger->UpdateLogAuditVec("CREATE", good, no_mount_);
  logger->GetLogAuditInfo(&info);
  EXPECT_EQ(info.path, good);
}

TEST_F(LogAuditInfoTest, ManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::string path = dir_.File("audit.log");
  auto logger = MakeLogger();
  logger->UpdateLogAuditVec("CREATE", path, no_mount_);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&logger, t] {
      // Each thread repeats a letter of its own, so a line mixed from two threads cannot match the
      // text expected for either.
      std::string text = "/" + std::string(600, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; i++) logger->WriteAuditLine(Caller(FileEventType_CREATE), text.c_str());
    });
  }
  // One updater at a time, changing the filter while lines are written.
  threads.emplace_back([&logger, this] {
    // Both filters contain CREATE, so no line may be dropped whichever is in force, and the exact
    // count below holds. The empty path does not move the output, since the file is already open.
    for (int i = 0; i < kLines; i++) logger->UpdateLogAuditVec(i % 2 ? "CREATE,MKDIR" : "MKDIR,CREATE", "", no_mount_);
  });
  for (auto& thread : threads) thread.join();
  logger.reset();

  auto lines = Lines(ReadWholeFile(path));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> counts(kThreads);
  for (const auto& line : lines) {
    size_t at = line.find("event=CREATE, /");
    ASSERT_NE(at, std::string::npos) << line;
    // "event=CREATE, /" is 15 characters long, so this is the first letter of the text; 'c' gives
    // thread 2.
    int t = line[at + 15] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line, std::string("[mds_id:0] ") + kStamp + " event=CREATE, /" +
                        std::string(600, static_cast<char>('a' + t)) + ", uid=1000, gid=100, comm=cp, pid=4242");
    counts[t]++;
  }
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(counts[t], kLines) << t;
}

}  // namespace
