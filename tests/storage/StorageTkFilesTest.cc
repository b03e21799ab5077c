// The storage-target files: the working-directory lock against a second
// process, the PID file, the format file's written form, read grammar,
// errors and upgrade, generated target names, the numeric id files and
// their fallbacks, and the direct-I/O probe.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/NamedException.h"
#include "storage/StorageTk.h"
#include "support/ChildReport.h"
#include "support/TempDir.h"

namespace storage_tk_files_test {
namespace {

using storage::StorageTk;
using storage::StorageTkOps;
using Entries = std::map<std::string, std::string>;

// Calls the static functions of StorageTk on temporary directories and compares the files' bytes,
// the returned codes and the exact error texts, whether these go to stderr, into an exception or
// into the log. A lock is tried from a child process while the parent holds it. The name
// generator's counter is shared by the process, so its test sets it and puts it back. The probe's
// failures are provoked by replacing single calls in StorageTkOps, after the cases that need no
// direct I/O.
constexpr auto kChildLimit = std::chrono::seconds(30);
constexpr int64_t kExt4Magic = 0xEF53;

// The text of the InvalidConfigException `fn` throws; "" when none.
template <typename Fn>
std::string ThrownText(Fn fn) {
  try {
    fn();
  } catch (const InvalidConfigException& e) {
    return e.what();
  }
  return "";
}

// In a child: WorkingDirLock on `dir`, answered as "<result>|<stderr>".
std::string LockInOtherProcess(const std::string& dir) {
  return RunInChild(
      [&] {
        testing::internal::CaptureStderr();
        // Nothing unlocks here: the lock ends with the child process, so a successful try leaves
        // the directory free again.
        int fd = StorageTk::WorkingDirLock(dir);
        std::string err = testing::internal::GetCapturedStderr();
        return std::string(fd >= 0 ? "locked" : std::to_string(fd)) + "|" + err;
      },
      kChildLimit);
}

TEST(StorageTkFilesTest, WorkingDirLockKeepsASecondProcessAway) {
  TempDir tmp;
  const std::string dir = tmp.File("work/dir");
  int fd = StorageTk::WorkingDirLock(dir);
  ASSERT_GE(fd, 0) << "the directory is made with its parents";
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/lock"));

  // Two messages come out, first the one about the lock file and then the one about the directory
  // as a whole.
  EXPECT_EQ(LockInOtherProcess(dir), "-1|Unable to lock PID file: " + dir +
                                         "/lock (already locked).\n"
                                         "Check if service is already running.\n"
                                         "Unable to lock working directory. Check if the directory is already in "
                                         "use: " +
                                         dir + "\n");
  StorageTk::WorkingDirUnlock(fd);
  EXPECT_EQ(LockInOtherProcess(dir), "locked|");
}

TEST(StorageTkFilesTest, LockAndPidFileFailuresAndThePidWritten) {
  TempDir tmp;
  testing::internal::CaptureStderr();
  // Unlike WorkingDirLock, this call makes no parent directories, so the missing one surfaces as
  // ENOENT.
  EXPECT_EQ(StorageTk::CreateAndLockPIDFile(tmp.File("missing/pid"), true), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to create/open working directory lock file: " + tmp.File("missing/pid") +
                "; SysErr: " + std::strerror(ENOENT) + "\n");

  // A regular file where a parent directory is needed makes the creation fail even for root, which
  // permission bits would not.
  tmp.Write("blocker", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(StorageTk::WorkingDirLock(tmp.File("blocker/dir")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "Unable to create working directory: " + tmp.File("blocker/dir") + "; SysErr: ", 0),
            0u);

  // A longer old number leaves nothing behind the new one.
  const std::string pid_file = tmp.Write("pid", "123456789012345678\n");
  // The old content is 19 bytes long and a process id is shorter, so writing without truncating
  // would leave old digits after it.
  int fd = StorageTk::CreateAndLockPIDFile(pid_file, true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadWholeFile(pid_file), std::to_string(getpid()) + "\n");
  StorageTk::UnlockPIDFile(fd);

  // Without the PID flag the file is only opened and locked.
  const std::string lock_file = tmp.Write("lock", "keep");
  fd = StorageTk::CreateAndLockPIDFile(lock_file, false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadWholeFile(lock_file), "keep");
  StorageTk::UnlockPIDFile(fd);
}

TEST(StorageTkFilesTest, FormatFileWrittenForm) {
  TempDir dir;
  // The version entry of 1 must give way to the argument 3, which is written first. The rest
  // follows in the map's key order, so a stands before b although b was given first.
  const Entries entries{{"version", "1"}, {"b", "2"}, {"a", "x"}};
  ASSERT_TRUE(StorageTk::WriteFormat(dir.Path(), 3, &entries));
  EXPECT_EQ(ReadWholeFile(dir.File("format")), "version=3\na=x\nb=2\n");
  ASSERT_TRUE(StorageTk::WriteFormat(dir.Path(), 4, nullptr));
  EXPECT_EQ(ReadWholeFile(dir.File("format")), "version=4\n");

  // An existing format file is kept as it is.
  Entries other{{"c", "d"}};
  EXPECT_TRUE(StorageTk::IsOssFormatFileExists(dir.Path()));
  EXPECT_TRUE(StorageTk::CreateOsdFormatFile(dir.Path(), 9, &other));
  EXPECT_EQ(ReadWholeFile(dir.File("format")), "version=4\n");
  TempDir fresh;
  EXPECT_FALSE(StorageTk::IsOssFormatFileExists(fresh.Path()));
  EXPECT_TRUE(StorageTk::CreateOsdFormatFile(fresh.Path(), 9, &other));
  EXPECT_EQ(ReadWholeFile(fresh.File("format")), "version=9\nc=d\n");
  EXPECT_FALSE(StorageTk::WriteFormat(dir.File("missing"), 1, nullptr));
}

TEST(StorageTkFilesTest, FormatFileReadGrammarAndErrors) {
  struct Case {
    const char* name;
    const char* content;  // null: no format file
    int version;
    Entries entries;
    std::string error;  // "<p>" stands for the file's path
  } cases[] = {
      {"comments, blanks, spaces and a key alone",
       " # c\n\n  version = 2  \nflag\n",
       2,
       {{"version", "2"}, {"flag", ""}},
       ""},
      {"the first '=' splits, the last line of a key wins",
       "version=3\nk = a=b\nk=c\n",
       3,
       {{"version", "3"}, {"k", "c"}},
       ""},
      {"a missing file", nullptr, 0, {}, "format file <p> is empty"},
      {"only comments", "# nothing\n", 0, {}, "format file <p> is empty"},
      {"no version", "a=b\n", 0, {}, "format file <p> dont have version info"},
      {"below the range", "version=1\n", 1, {}, "Incompatible format 1 (required 2-3)"},
      {"above the range", "version=4\n", 4, {}, "Incompatible format 4 (required 2-3)"},
      {"a version without digits reads as 0", "version=x\n", 0, {}, "Incompatible format 0 (required 2-3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content) dir.Write("format", c.content);
    // Neither value is expected by a case that compares it, so a version that was not set or an
    // entry left over from the caller's map shows up.
    int version = -1;
    Entries entries{{"stale", "entry"}};
    std::string error = ThrownText([&] { StorageTk::LoadOssFormatFile(dir.Path(), 2, 3, version, entries); });
    std::string expected = c.error;
    if (size_t p = expected.find("<p>"); p != std::string::npos) expected.replace(p, 3, dir.File("format"));
    EXPECT_EQ(error, expected);
    // The version is compared only where the file had a version line, on success and when the
    // range is missed. It is set before the exception is thrown: version=4 against the range 2-3
    // leaves 4 behind along with the error.
    if (c.error.empty() || c.error.rfind("Incompatible", 0) == 0) {
      EXPECT_EQ(version, c.version) << "set before the range check";
    }
    if (c.error.empty()) {
      EXPECT_EQ(entries, c.entries);
    }
  }
}

TEST(StorageTkFilesTest, FormatUpgradeKeepsTheOtherEntries) {
  TempDir dir;
  dir.Write("format", "version=2\nz=1\n# note\na = b\n");
  // The returned map still says version 2 when the file already says 3, so a caller that needs the
  // new number cannot take it from the map.
  Entries read = StorageTk::LoadAndUpdOssFormatFile(dir.Path(), 1, 3);
  EXPECT_EQ(read, (Entries{{"version", "2"}, {"z", "1"}, {"a", "b"}})) << "the entries as read";
  // The upgrade writes the file anew from the parsed entries: the comment line is lost, "a = b"
  // loses its spaces and the keys are sorted.
  EXPECT_EQ(ReadWholeFile(dir.File("format")), "version=3\na=b\nz=1\n");

  // At the highest version nothing is written.
  dir.Write("format", "version=3\n#kept\n");
  // The comment line serves as the witness here, since a rewrite would drop it.
  EXPECT_EQ(StorageTk::LoadAndUpdOssFormatFile(dir.Path(), 1, 3), (Entries{{"version", "3"}}));
  EXPECT_EQ(ReadWholeFile(dir.File("format")), "version=3\n#kept\n");
  EXPECT_EQ(ThrownText([&] { StorageTk::LoadAndUpdOssFormatFile(dir.Path(), 4, 5); }),
            "Incompatible format 3 (required 4-5)");
}

TEST(StorageTkFilesTest, GeneratedTargetNames) {
  // The counter is shared by the whole process, so its value is put back at the end for tests that
  // run later.
  const uint64_t saved = StorageTk::idCounter.load();
  // A name joins three hexadecimal parts: the low 32 bits of the counter, the node id and the high
  // 32 bits. Only the node part is padded, to four digits, and it is cut after its first five.
  // Counter 0x0000ABCD00000007 with node 1 gives 7, 0001 and ABCD. Node 0x1234567 is cut to 12345,
  // and the high part 1 follows it directly.
  struct Case {
    uint64_t counter;
    unsigned node;
    const char* name;
  } cases[] = {{0x0000ABCD00000007ULL, 0x1, "70001ABCD"},
               {0x0000ABCD0000001FULL, 0x12345, "1F12345ABCD"},
               {0x00000001FFFFFFFFULL, 0x1234567, "FFFFFFFF123451"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StorageTk::idCounter.store(c.counter);
    std::string name;
    StorageTk::ReadOrCreateOsdNameFile(dir.Path(), c.node, &name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ReadWholeFile(dir.File("osdname")), std::string(c.name) + "\n");
    // Each generated name uses up one count. In the third case the low part is at its maximum, so
    // the carry moves the high part from 1 to 2.
    EXPECT_EQ(StorageTk::idCounter.load(), c.counter + 1);
  }

  // Two names one after the other differ in their first part only.
  StorageTk::idCounter.store(0x0000ABCD00000007ULL);
  TempDir first;
  TempDir second;
  std::string a;
  std::string b;
  StorageTk::ReadOrCreateOsdNameFile(first.Path(), 2, &a);
  StorageTk::ReadOrCreateOsdNameFile(second.Path(), 2, &b);
  EXPECT_EQ(a, "70002ABCD");
  EXPECT_EQ(b, "80002ABCD");

  // A stored name wins; the first line counts after comments.
  first.Write("osdname", "# the name\n\n  stored-name  \nother\n");
  std::string stored;
  StorageTk::ReadOrCreateOsdNameFile(first.Path(), 2, &stored);
  EXPECT_EQ(stored, "stored-name");
  std::string untouched = "keep";
  // Reading alone reports no error for a missing file and leaves the output as it was, unlike the
  // call that creates one.
  StorageTk::ReadOsdNameFile(second.File("missing"), &untouched);
  EXPECT_EQ(untouched, "keep");

  TempDir dir;
  std::string name;
  EXPECT_EQ(ThrownText([&] { StorageTk::ReadOrCreateOsdNameFile(dir.File("missing"), 1, &name); }),
            "Unable to create file for storage osd ID " + dir.File("missing/osdname"));
  StorageTk::idCounter.store(saved);
}

TEST(StorageTkFilesTest, NumericIdFiles) {
  // The same content is read at two widths: 70000 exceeds 65535, so the 16-bit read fails with
  // InvalidArgument while the 32-bit read succeeds. A failed read carries the number 0 beside its
  // error.
  struct Case {
    const char* name;
    const char* content;  // null: no file
    LormErr err16;
    uint16_t num16;
    LormErr err32;
    uint32_t num32;
  } cases[] = {
      {"missing", nullptr, LormErr_DontExist, 0, LormErr_DontExist, 0},
      {"only a comment", "# none\n\n", LormErr_NoDataAvailable, 0, LormErr_NoDataAvailable, 0},
      {"not a number", "abc\n", LormErr_InvalidArgument, 0, LormErr_InvalidArgument, 0},
      {"text after the number is ignored", "# id\n42 rest\n7\n", LormErr_OK, 42, LormErr_OK, 42},
      {"too large for 16 bits", "70000\n", LormErr_InvalidArgument, 0, LormErr_OK, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content) dir.Write("id", c.content);
    EXPECT_EQ(StorageTk::ReadNumFromFile<uint16_t>(dir.Path(), "id"), std::make_pair(c.err16, c.num16));
    EXPECT_EQ(StorageTk::ReadNumFromFile<uint32_t>(dir.Path(), "id"), std::make_pair(c.err32, c.num32));

    // The readers answer their fallbacks whenever the number is not read.
    const bool ok16 = c.err16 == LormErr_OK;
    EXPECT_EQ(StorageTk::ReadZoneIDFile(dir.Path(), "id"), ok16 ? c.num16 : 0);
    // The pool reader falls back to 1, the other readers to 0.
    EXPECT_EQ(StorageTk::ReadPoolIdFile(dir.Path(), "id"), ok16 ? c.num16 : 1);
    // Starts at a value no case holds, so a 0 afterwards proves that the reader wrote it on
    // failure.
    uint16_t osd = 99;
    StorageTk::ReadOsdIDFile(dir.Path(), "id", &osd);
    EXPECT_EQ(osd, ok16 ? c.num16 : 0);
    uint32_t node = 99;
    StorageTk::ReadNodeIDFile(dir.Path(), "id", &node);
    EXPECT_EQ(node, c.err32 == LormErr_OK ? c.num32 : 0);
  }
}

TEST(StorageTkFilesTest, CreateNodeIDFileWritesOnceAndRefusesAnotherId) {
  TempDir dir;
  StorageTk::CreateNodeIDFile(dir.Path(), "node_id", 7);
  EXPECT_EQ(ReadWholeFile(dir.File("node_id")), "7\n");
  StorageTk::CreateNodeIDFile(dir.Path(), "node_id", 7);
  EXPECT_EQ(ReadWholeFile(dir.File("node_id")), "7\n");
  // A stored id is not replaced: the equal id 7 passed without an exception, while 8 throws.
  EXPECT_EQ(ThrownText([&] { StorageTk::CreateNodeIDFile(dir.Path(), "node_id", 8); }), "storage osd ID  mismatch");

  // An empty file reads as 0: a mismatch for every other id.
  dir.Write("empty_id", "");
  EXPECT_EQ(ThrownText([&] { StorageTk::CreateNodeIDFile(dir.Path(), "empty_id", 3); }), "storage osd ID  mismatch");
  // Id 0 equals what the empty file reads as, so no exception comes.
  EXPECT_EQ(ThrownText([&] { StorageTk::CreateNodeIDFile(dir.Path(), "empty_id", 0); }), "");
  EXPECT_EQ(ThrownText([&] { StorageTk::CreateNodeIDFile(dir.File("missing"), "node_id", 5); }),
            "Unable to create file for storage osd ID 5");
}

TEST(StorageTkFilesTest, MarkerFiles) {
  TempDir dir;
  EXPECT_FALSE(StorageTk::IsSessionFileExists(dir.Path()));
  dir.Write("sessions", "");
  EXPECT_TRUE(StorageTk::IsSessionFileExists(dir.Path()));
  // The old content shows that a file already there is emptied and not just accepted.
  dir.Write("diskcheck", "old");
  EXPECT_TRUE(StorageTk::CreateDiskCheckFile(dir.Path()));
  EXPECT_EQ(ReadWholeFile(dir.File("diskcheck")), "");
  EXPECT_TRUE(StorageTk::CreateDetectDummyFile(dir.Path()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(".detector_dummy")));
  EXPECT_FALSE(StorageTk::CreateDetectDummyFile(dir.File("missing")));
  EXPECT_FALSE(StorageTk::CreateDiskCheckFile(dir.File("missing")));
}

// Whether files of `dir` open with direct I/O; tmpfs, for one, may refuse.
bool DirectIoWorks(const TempDir& dir) {
  int fd = open(dir.File("direct-probe").c_str(), O_RDWR | O_CREAT | O_DIRECT, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(dir.File("direct-probe").c_str());
  return true;
}

TEST(StorageTkFilesTest, DetectFileSystemAnswersTheFailingStep) {
  LogCapture log(Log_WARN);
  TempDir dir;
  const std::string dummy = dir.File(".detector_dummy");
  // Checked before the skip below, because a missing dummy makes the open fail with or without
  // direct I/O.
  EXPECT_EQ(StorageTk::DetectFileSystem(dir.Path(), nullptr, 4096), ENOENT);
  EXPECT_EQ(log.Find("WARN", "Failed to open detect file path=" + dummy + " errno=2").size(), 1u);

  if (!DirectIoWorks(dir)) GTEST_SKIP() << "no direct I/O on " << dir.Path() << "; the probe is not checked further";
  ASSERT_TRUE(StorageTk::CreateDetectDummyFile(dir.Path()));

  // Each replacement starts from System(), so the steps before the replaced one run for real on
  // the dummy file.
  StorageTkOps no_memory = StorageTkOps::System();
  no_memory.aligned_alloc = [](size_t, size_t) -> void* { return nullptr; };
  EXPECT_EQ(StorageTk::DetectFileSystem(dir.Path(), nullptr, 4096, no_memory), ENOMEM);
  EXPECT_EQ(log.Find("WARN", "Failed to allocate memeory for detect file path=" + dummy).size(), 1u);

  // Short transfers without an error number are failures all the same.
  StorageTkOps short_write = StorageTkOps::System();
  short_write.write = [](int, const void*, size_t size) {
    // Clearing errno keeps a stale number from deciding the result. Half of 4096 is the logged
    // 2048, and with errno 0 the probe answers EIO, since a plain 0 would mean success.
    errno = 0;
    return static_cast<ssize_t>(size / 2);
  };
  EXPECT_EQ(StorageTk::DetectFileSystem(dir.Path(), nullptr, 4096, short_write), EIO);
  EXPECT_EQ(log.Find("WARN", "Failed to write detect file path=" + dummy + " ret=2048, errno=0").size(), 1u);
  StorageTkOps failing_read = StorageTkOps::System();
  failing_read.read = [](int, void*, size_t) {
    // The write before this is the real one, so the probe gets as far as the read. An errno that
    // is set is answered as it is, here EBADF, which the log shows as 9.
    errno = EBADF;
    return static_cast<ssize_t>(-1);
  };
  EXPECT_EQ(StorageTk::DetectFileSystem(dir.Path(), nullptr, 4096, failing_read), EBADF);
  EXPECT_EQ(log.Find("WARN", "Failed to read detect file path=" + dummy + " ret=-1 errno=9").size(), 1u);

  struct statfs fs {};
  ASSERT_EQ(statfs(dir.Path().c_str(), &fs), 0);
  // The failures above come from replaced calls, while a healthy answer needs real transfers of
  // both sizes, 4096 and 8192, to go through on the file system itself.
  if (fs.f_type != kExt4Magic) GTEST_SKIP() << dir.Path() << " is not ext4; the healthy probe is checked on ext4 only";
  EXPECT_EQ(StorageTk::DetectFileSystem(dir.Path(), nullptr, 4096), 0);
  EXPECT_EQ(StorageTk::DetectFileSystem(dir.Path(), nullptr, 8192), 0);
}

}  // namespace
}  // namespace storage_tk_files_test
