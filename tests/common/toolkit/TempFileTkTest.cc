/*
 * Tests replacing a file by way of a temporary one: the new content is written and flushed under a
 * name starting with the target's path plus ".tmp-", renamed over the target, and then the
 * directory is flushed. FaultySystem wraps the real operations, fails one chosen step and keeps
 * account of descriptors, so a single run shows the returned error, the file's content and the
 * clean-up. Failures up to the rename must keep the old content; later ones leave the new content
 * in place yet still return an error. Other tests use the real system directly for modes, open
 * readers and unusable targets.
 */
#include "common/toolkit/TempFileTk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/toolkit/LogCapture.h"
#include "support/TempDir.h"

namespace {

// The names in `dir`, sorted.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  // The iterator skips "." and ".." but not other names, so a leftover temporary file shows up as
  // an extra entry.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits: 0100600 for a regular file becomes 0600.
  return st.st_mode & 07777;
}

// The step of a replacement that the faulty system fails.
enum class Step { kNone, kMakeTemp, kWrite, kFsyncFile, kRename, kOpenDir, kFsyncDir };

// The real system with one step failing with `error`, keeping account of
// every descriptor it hands out. Writes take at most `max_write` bytes a
// call, and the first write is interrupted once, like a slow device would.
class FaultySystem {
 public:
  FaultySystem(Step failing, int error, size_t max_write = SIZE_MAX, bool unlink_fails = false) {
    const TempFileOps& real = TempFileOps::System();
    // Sets errno as the real call would, since the code under test takes its error from there.
    auto fail = [this, failing, error](Step step) {
      if (step != failing) return false;
      errno = error;
      return true;
    };
    // Capturing by copy stores fail and the TempFileOps that real refers to inside each hook, so
    // they outlive the constructor's locals.
    ops_.make_temp = [=, this](char* path_template) {
      if (fail(Step::kMakeTemp)) return -1;
      int fd = real.make_temp(path_template);
      if (fd >= 0) open_.insert(fd);
      return fd;
    };
    ops_.write = [=, this](int fd, const void* data, size_t length) -> ssize_t {
      // Comes before the failure check, so even a case that fails kWrite has to retry after EINTR
      // before it meets its own error.
      if (!interrupted_) {
        interrupted_ = true;
        errno = EINTR;
        return -1;
      }
      if (fail(Step::kWrite)) return -1;
      // A short count is a success to the caller, which must go on with the rest of the data.
      return real.write(fd, data, std::min(length, max_write));
    };
    ops_.fsync = [=, this](int fd) {
      // Until open_dir succeeds dir_fd_ is -1, so an earlier flush counts as the file's;
      // afterwards the directory's descriptor is recognized by its number.
      if (fail(fd == dir_fd_ ? Step::kFsyncDir : Step::kFsyncFile)) return -1;
      return real.fsync(fd);
    };
    ops_.rename = [=](const char* from, const char* to) { return fail(Step::kRename) ? -1 : real.rename(from, to); };
    ops_.open_dir = [=, this](const char* path) {
      if (fail(Step::kOpenDir)) return -1;
      dir_fd_ = real.open_dir(path);
      if (dir_fd_ >= 0) open_.insert(dir_fd_);
      return dir_fd_;
    };
    ops_.close = [=, this](int fd) {
      // erase returns 0 for a descriptor that is not open in this account, which catches a double
      // close as well as a foreign one.
      if (open_.erase(fd) == 0) bad_closes_++;
      return real.close(fd);
    };
    ops_.unlink = [=](const char* path) {
      // Fails without removing anything, so the temporary file stays on disk and the test has to
      // clear it away.
      if (unlink_fails) {
        errno = EACCES;
        return -1;
      }
      return real.unlink(path);
    };
  }

  const TempFileOps& Ops() const { return ops_; }
  // Descriptors handed out and not closed, and closes of descriptors this
  // system did not hand out (or closed twice).
  const std::set<int>& StillOpen() const { return open_; }
  int BadCloses() const { return bad_closes_; }

 private:
  // The hooks hold this object's address, so a copy of the object would go on updating the
  // original's account.
  TempFileOps ops_;
  std::set<int> open_;
  int bad_closes_ = 0;
  int dir_fd_ = -1;
  bool interrupted_ = false;
};

// A step that fails, the answer expected and the start of the line logged.
struct FaultCase {
  const char* name;
  Step step;
  int error;
  LormErr expected;
  // Must be found exactly once at ERR level per run.
  const char* line;
};

class TempFileTkTest : public testing::Test {
 protected:
  LogCapture log_;
  TempDir dir_;
};

TEST_F(TempFileTkTest, ReplacesWholeContent) {
  // Longer than any new content below, so bytes left over from the old file would show in the
  // comparison.
  const std::string long_old(10000, 'o');
  struct Case {
    const char* name;
    std::function<LormErr(const std::string& path)> write;
    std::string expected;
  };
  // The zero byte in the middle would cut the content short if it were handled as a C string.
  const std::vector<char> bytes = {'a', '\0', 'b', '\n', '\xff'};
  const Case cases[] = {
      {"empty string", [](const std::string& p) { return TempFileTk::WriteTmpAndMove(p, std::string()); }, ""},
      {"vector with zero bytes",
       [&](const std::string& p) { return TempFileTk::WriteTmpAndMove(p, bytes); },
       std::string(bytes.begin(), bytes.end())},
      {"raw buffer", [](const std::string& p) { return TempFileTk::WriteTmpAndMove(p, "formatted", 6); }, "format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool existing : {false, true}) {
      std::string path = dir_.File("format");
      // Does nothing when the file is absent, so each round starts without a target whatever the
      // previous one left.
      std::filesystem::remove(path);
      if (existing) {
        dir_.Write("format", long_old);
        // Differs from the expected 0600, so the mode check shows that the old file's permissions
        // are not carried over.
        chmod(path.c_str(), 0644);
      }
      ASSERT_EQ(c.write(path), LormErr_OK);
      EXPECT_EQ(ReadWholeFile(path), c.expected);
      EXPECT_EQ(Mode(path), 0600u);
      EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"format"});
    }
  }
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(TempFileTkTest, OldFileIsReplacedNotRewritten) {
  // A reader holding the old file keeps seeing all of the old content.
  std::string path = dir_.Write("format", "old content");
  // Opened before the replacement: the rename only moves the name to another file, while this
  // descriptor keeps the old one alive. Rewriting in place would change what it reads.
  int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(TempFileTk::WriteTmpAndMove(path, std::string("new")), LormErr_OK);
  char buffer[64];
  ssize_t length = pread(reader, buffer, sizeof(buffer), 0);
  close(reader);
  // A failed pread returns -1, which would become a huge size_t; clamped to 0 it compares as an
  // empty string.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(length, 0))), "old content");
  EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST_F(TempFileTkTest, PartialAndInterruptedWritesComplete) {
  // At 3 bytes a call the 14 bytes need five writes (3+3+3+3+2), after the one that is
  // interrupted.
  FaultySystem system(Step::kNone, 0, 3);
  std::string path = dir_.File("name");
  ASSERT_EQ(TempFileTk::WriteTmpAndMove(path, std::string("a longer name\n"), system.Ops()), LormErr_OK);
  EXPECT_EQ(ReadWholeFile(path), "a longer name\n");
  EXPECT_TRUE(system.StillOpen().empty());
  EXPECT_EQ(system.BadCloses(), 0);
}

TEST_F(TempFileTkTest, FailuresBeforeRenameKeepOldFile) {
  // ENOSPC, EDQUOT and EROFS have codes of their own, while EMFILE and EIO end up as
  // LormErr_InternalError.
  const FaultCase cases[] = {
      {"no temp file", Step::kMakeTemp, EMFILE, LormErr_InternalError, "Failed to open tmp="},
      {"full file system", Step::kWrite, ENOSPC, LormErr_NoSpaceLeft, "Failed to write tmp="},
      {"quota", Step::kWrite, EDQUOT, LormErr_QuotaExceeded, "Failed to write tmp="},
      {"flush fails", Step::kFsyncFile, EIO, LormErr_InternalError, "Failed to write tmp="},
      {"rename refused", Step::kRename, EROFS, LormErr_ReadonlyFilesystem, "Failed to rename tmp="},
  };
  // Written once for all cases, as every one of them must leave "old" behind.
  std::string path = dir_.Write("format", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool unlink_fails : {false, true}) {
      FaultySystem system(c.step, c.error, 2, unlink_fails);
      // The expected code is the same whether or not unlink works: a failed clean-up is logged but
      // must not replace the first error.
      EXPECT_EQ(TempFileTk::WriteTmpAndMove(path, std::string("new content"), system.Ops()), c.expected);
      EXPECT_EQ(ReadWholeFile(path), "old");
      EXPECT_TRUE(system.StillOpen().empty());
      EXPECT_EQ(system.BadCloses(), 0);
      EXPECT_EQ(log_.Find("ERR", c.line).size(), 1u);
      // If make_temp failed there is no file to unlink, so that case is left out.
      if (c.step != Step::kMakeTemp && unlink_fails) {
        EXPECT_EQ(log_.Find("ERR", "Failed to unlink tmp=" + path + ".tmp-").size(), 1u);
      }
      if (!unlink_fails) {
        EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"format"});
      }
      // Drop a temporary file that the failing unlink left, so that the next
      // case checks its own.
      for (const auto& name : Names(dir_.Path())) {
        // Names has already returned a finished set, so removing files here does not disturb a
        // directory scan.
        if (name != "format") std::filesystem::remove(dir_.File(name));
      }
      // The counts of one above hold only if each run starts with an empty log.
      log_.Clear();
    }
  }
}

TEST_F(TempFileTkTest, DirectoryFlushFailuresAreReported) {
  // A directory that cannot be opened logs the same opening words as a failed write, so that line
  // alone does not prove the old file survived.
  const FaultCase cases[] = {
      {"directory cannot be opened", Step::kOpenDir, ENOMEM, LormErr_OutOfMemory, "Failed to write tmp="},
      {"directory flush fails", Step::kFsyncDir, EIO, LormErr_InternalError, "Failed to fsync dir tmp="},
  };
  std::string path = dir_.Write("format", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultySystem system(c.step, c.error);
    // An error from this stage does not mean the old file is still there; only the flush of the
    // directory entry is in doubt.
    EXPECT_EQ(TempFileTk::WriteTmpAndMove(path, std::string("new"), system.Ops()), c.expected);
    // The rename happened: the new content is there, whole.
    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"format"});
    EXPECT_TRUE(system.StillOpen().empty());
    EXPECT_EQ(system.BadCloses(), 0);
    EXPECT_EQ(log_.Find("ERR", c.line).size(), 1u);
    log_.Clear();
  }
}

TEST_F(TempFileTkTest, RealFailuresLeaveNothingBehind) {
  // No directory: nothing is created anywhere.
  std::string missing_dir = dir_.File("missing");
  EXPECT_EQ(TempFileTk::WriteTmpAndMove(missing_dir + "/format", std::string("x")), LormErr_DontExist);
  EXPECT_FALSE(std::filesystem::exists(missing_dir));
  // The X's are still in the expected name because no temporary file was created to replace them.
  EXPECT_EQ(log_.Find("ERR", "Failed to open tmp=" + missing_dir + "/format.tmp-XXXXXX err=2").size(), 1u);

  // The target is a non-empty directory: the rename fails and the directory
  // and its content stay.
  std::filesystem::create_directory(dir_.File("target"));
  dir_.Write("target/inside", "kept");
  // Any error will do here; what counts is that the directory survives and the temporary file is
  // gone.
  EXPECT_NE(TempFileTk::WriteTmpAndMove(dir_.File("target"), std::string("x")), LormErr_OK);
  EXPECT_EQ(ReadWholeFile(dir_.File("target/inside")), "kept");
  EXPECT_EQ(Names(dir_.Path()), std::set<std::string>{"target"});
}

TEST_F(TempFileTkTest, RelativePathFlushesWorkingDirectory) {
  std::string old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  FaultySystem system(Step::kNone, 0);
  // A path without a slash has no directory part to open. Since a failed directory open is
  // returned as an error, LormErr_OK shows that this case is handled.
  LormErr result = TempFileTk::WriteTmpAndMove("plain", std::string("here"), system.Ops());
  // The working directory belongs to the whole process, so it is restored before the checks and
  // later tests do not inherit it.
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(result, LormErr_OK);
  EXPECT_EQ(ReadWholeFile(dir_.File("plain")), "here");
  EXPECT_TRUE(system.StillOpen().empty());
}

}  // namespace
