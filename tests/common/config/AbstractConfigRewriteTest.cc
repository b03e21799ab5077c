// Rewriting one key of the configuration file: the line rule on before and
// after files, the kept mode, refused values, and each failing step, after
// which the file is as it was and a failure is never taken for success.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "common/config/AbstractConfig.h"
#include "common/config/ConfigTestSupport.h"
#include "common/toolkit/NamedException.h"
#include "support/TempDir.h"

namespace {

// A configuration frame loaded from `cfg_file` alone; loose unless asked,
// as the fixture files hold keys of no catalogue.
class FileConfig : public AbstractConfig {
 public:
  FileConfig(Args args, bool strict) : AbstractConfig(args.argc(), args.argv()) {
    Init(args.argc(), args.argv(), strict, false);
  }
};

// Init reads the file during construction, so the file must be in its final state before this
// call. Strict loading is asked for in one place only, where a leftover temporary file has to stop
// the load.
std::unique_ptr<FileConfig> ConfigOf(const std::string& path, bool strict = false) {
  return std::make_unique<FileConfig>(Args({"cfg_file=" + path}), strict);
}

// F_OK asks only whether the name exists, so a directory counts as well as a file.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type, so
// the result compares directly with a chmod argument.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AbstractConfigRewrite, LineRuleOnWholeFiles) {
  // Longer than a 4096-byte buffer, so a reader that works in chunks of that size or less would
  // split the line and show it in the last case.
  const std::string long_line(5000, 'x');
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // A setting line has the whole key at column zero, followed by an equals sign. Blanks after the
  // sign become exactly one space, so "=3" turns into "= 5". What follows the old value stays,
  // except that text starting with # directly after the blanks is itself the value and goes. If no
  // line matches, the setting is added at the end, after a line feed if the last line lacked one.
  const Case cases[] = {
      {"spaced", "log_level = 3\n", "log_level = 5\n"},
      {"no blanks: one space after the =", "log_level=3\n", "log_level= 5\n"},
      {"comment after blanks kept", "log_level = 3 # from install\n", "log_level = 5 # from install\n"},
      {"comment right after the value kept", "log_level = 3#x\n", "log_level = 5#x\n"},
      {"no value", "log_level =\n", "log_level = 5\n"},
      {"blank value", "log_level = \n", "log_level = 5\n"},
      {"a comment is taken for the value", "log_level = # note\n", "log_level = 5\n"},
      {"commented, indented and longer keys kept, the key appended",
       "#log_level = 3\n log_level = 3\nlog_level_max = 3\n",
       "#log_level = 3\n log_level = 3\nlog_level_max = 3\nlog_level = 5\n"},
      {"every setting line", "log_level = 1\nlog_file = /x\nlog_level=2\n", "log_level = 5\nlog_file = /x\nlog_level= 5\n"},
      {"carriage return of a rewritten line dropped, others kept", "log_file = /x\r\nlog_level = 3\r\n# c\r\n",
       "log_file = /x\r\nlog_level = 5\n# c\r\n"},
      {"last line without a line feed", "log_file = /x\nlog_level = 3", "log_file = /x\nlog_level = 5\n"},
      {"last line without a line feed, key appended", "log_file = /x", "log_file = /x\nlog_level = 5\n"},
      {"empty lines kept", "\n\nlog_level = 3\n\n", "\n\nlog_level = 5\n\n"},
      {"empty file", "", "log_level = 5\n"},
      {"long lines read whole", long_line + "\nlog_level = 3 #" + long_line + "\n",
       long_line + "\nlog_level = 5 #" + long_line + "\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.Write("agent.conf", c.before);
    auto config = ConfigOf(path);
    config->SaveChangeToFile("log_level", "5");
    EXPECT_EQ(ReadWholeFile(path), c.after);
    // The temporary file becomes the configuration file by a rename, so none may remain after a
    // save that succeeded.
    EXPECT_FALSE(Exists(path + ".tmpfile"));
  }
}

TEST(AbstractConfigRewrite, ReplaceValueOnlySetsTheFlag) {
  // The flag starts true and must survive a line of another key: ReplaceValue sets it on a match
  // and does not clear it. One flag can therefore run over all lines of a file and tell at the end
  // whether the key still has to be appended.
  bool replaced = true;
  EXPECT_EQ(AbstractConfig::ReplaceValue("log_file = /x", "log_level", "5", replaced), "log_file = /x");
  EXPECT_TRUE(replaced);
  replaced = false;
  // The key alone, without an equals sign, is no setting line.
  EXPECT_EQ(AbstractConfig::ReplaceValue("log_level", "log_level", "5", replaced), "log_level");
  EXPECT_FALSE(replaced);
  // Blanks before the equals sign and after the value stay; the two between the sign and the value
  // shrink to one.
  EXPECT_EQ(AbstractConfig::ReplaceValue("log_level  =  3  ", "log_level", "5", replaced), "log_level  = 5  ");
  EXPECT_TRUE(replaced);
}

TEST(AbstractConfigRewrite, ValueInMemoryUnchanged) {
  TempDir dir;
  std::string path = dir.Write("agent.conf", "log_level = 3\n");
  auto config = ConfigOf(path);
  config->SaveChangeToFile("log_level", "5");
  // Saving touches the file alone. The loaded object still holds 3, and the 5 shows up only in a
  // configuration built afterwards.
  EXPECT_EQ(config->log_level.Val(), 3);
  EXPECT_EQ(ConfigOf(path)->log_level.Val(), 5);
}

TEST(AbstractConfigRewrite, KeepsTheFileMode) {
  TempDir dir;
  // Under the umask 022 set below, a file created with 0666 would end up as 0644, so that case
  // passes only if the mode is set explicitly. The 0600 case catches a password file that becomes
  // readable to others.
  for (mode_t mode : {0600, 0640, 0666}) {
    SCOPED_TRACE(mode);
    std::string path = dir.Write("agent.conf", "etcd_user_password = old\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // The umask belongs to the whole process, so it is fixed for the save and put back right after
    // it.
    mode_t old_umask = umask(022);
    ConfigOf(path)->SaveChangeToFile("etcd_user_password", "new");
    umask(old_umask);
    EXPECT_EQ(ReadWholeFile(path), "etcd_user_password = new\n");
    EXPECT_EQ(Mode(path), mode);
  }
}

TEST(AbstractConfigRewrite, KeepsTheFileOwnerWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  TempDir dir;
  std::string path = dir.Write("agent.conf", "log_level = 3\n");
  // Root may use numeric ids that have no account. The two differ from each other, so an exchanged
  // owner and group would be noticed.
  ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ConfigOf(path)->SaveChangeToFile("log_level", "5");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadWholeFile(path), "log_level = 5\n");
}

TEST(AbstractConfigRewrite, FilesThatCannotBeOpened) {
  TempDir dir;
  std::string conf = dir.Write("agent.conf", "log_level = 3\n");
  // Loaded while the file is readable and the temporary name is free; the last case below uses it
  // to fail in the save alone.
  auto config = ConfigOf(conf);

  std::string missing = dir.File("missing.conf");
  // Loading and saving both run inside ErrorOf, so the text is checked whichever of them raises
  // it. The failure must not create the missing file either.
  EXPECT_EQ(ErrorOf([&] { ConfigOf(missing)->SaveChangeToFile("log_level", "5"); }),
            "Failed to open map file: " + missing);
  EXPECT_FALSE(Exists(missing));
  EXPECT_FALSE(Exists(missing + ".tmpfile"));

  EXPECT_EQ(ErrorOf([&] { ConfigOf("")->SaveChangeToFile("log_level", "5"); }), "Failed to open map file: ");

  // On Linux a directory can be opened for reading and fails only when it is read, so a successful
  // open alone does not prove there is a file to rewrite.
  std::string directory = dir.File("conf.d");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  EXPECT_EQ(ErrorOf([&] { ConfigOf(directory)->SaveChangeToFile("log_level", "5"); }),
            "Failed to open map file: " + directory);
  EXPECT_FALSE(Exists(directory + ".tmpfile"));

  // The temporary file cannot be made where a directory holds its name.
  ASSERT_EQ(mkdir((conf + ".tmpfile").c_str(), 0755), 0);
  // The message names the configuration file, although the name that cannot be opened is that of
  // the temporary one.
  EXPECT_EQ(ErrorOf([&] { config->SaveChangeToFile("log_level", "5"); }), "Failed to open map file: " + conf);
  EXPECT_EQ(ReadWholeFile(conf), "log_level = 3\n");
}

TEST(AbstractConfigRewrite, RefusesLineBreaks) {
  TempDir dir;
  std::string conf = dir.Write("agent.conf", "log_level = 3\n");
  auto config = ConfigOf(conf);
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  // Written as it is, the first value would add a log_file setting on a line of its own. A line
  // feed in the key appears escaped in the message, and whatever follows a password key is masked,
  // so "secret" does not show.
  const Case cases[] = {
      {"log_level", "5\nlog_file=/tmp/x", "Failed to save config key 'log_level': a key or value must not hold a line break"},
      {"log_level", "5\r", "Failed to save config key 'log_level': a key or value must not hold a line break"},
      {"log_level\n#", "5", "Failed to save config key 'log_level\\n#': a key or value must not hold a line break"},
      {"etcd_user_password\rsecret", "x",
       "Failed to save config key 'etcd_user_password******': a key or value must not hold a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorOf([&] { config->SaveChangeToFile(c.key, c.value); }), c.error);
    EXPECT_EQ(ReadWholeFile(conf), "log_level = 3\n");
    EXPECT_FALSE(Exists(conf + ".tmpfile"));
  }
}

// The real system with one step failing with `error`.
enum class Step { kWrite, kFsyncFile, kRename, kFsyncDir };
// Copies the real operations and replaces those needed for one failure, so every step before it
// really happens on disk.
TempFileOps FailingAt(Step step, int error) {
  const TempFileOps& real = TempFileOps::System();
  TempFileOps ops = real;
  // Behaves like a failing system call, with errno set and -1 returned, because the expected
  // messages end in the text of that errno.
  auto fail = [error] {
    errno = error;
    return -1;
  };
  // Remembers the directory's descriptor so that fsync can tell it from the file's. It is shared
  // because the lambdas are copied into the returned operations and outlive this function. Until
  // open_dir runs it is -1, which no open file has.
  auto dir_fd = std::make_shared<int>(-1);
  ops.open_dir = [real, dir_fd](const char* path) { return *dir_fd = real.open_dir(path); };
  if (step == Step::kWrite) ops.write = [fail](int, const void*, size_t) -> ssize_t { return fail(); };
  if (step == Step::kRename) ops.rename = [fail](const char*, const char*) { return fail(); };
  if (step == Step::kFsyncFile || step == Step::kFsyncDir) {
    bool dir = step == Step::kFsyncDir;
    // For kFsyncDir the call fails when the descriptor is the directory's, for kFsyncFile when it
    // is not; any other sync goes to the real system.
    ops.fsync = [real, fail, dir, dir_fd](int fd) { return (fd == *dir_fd) == dir ? fail() : real.fsync(fd); };
  }
  return ops;
}

TEST(AbstractConfigRewrite, FailedStepsAreReported) {
  TempDir dir;
  std::string conf = dir.File("agent.conf");
  std::string tmp = conf + ".tmpfile";
  struct Case {
    Step step;
    int error;
    std::string message;
    std::string content_after;
    bool tmp_stays;
  };
  // The rename divides the cases: a failure up to and including it leaves the old content, while
  // the directory sync comes after it, so the new content is already in place when the error is
  // reported. Only a failed rename leaves the temporary file behind.
  const Case cases[] = {
      {Step::kWrite, ENOSPC, "Failed to write " + tmp + ": No space left on device", "log_level = 3\n", false},
      {Step::kFsyncFile, EIO, "Failed to write " + tmp + ": Input/output error", "log_level = 3\n", false},
      {Step::kRename, EXDEV, "Failed to rename " + tmp + " to " + conf + ": Invalid cross-device link",
       "log_level = 3\n", true},
      {Step::kFsyncDir, EIO, "Failed to sync directory " + dir.Path() + ": Input/output error", "log_level = 5\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Removes what the rename case leaves, so that each case starts without a temporary file.
    unlink(tmp.c_str());
    dir.Write("agent.conf", "log_level = 3\n");
    auto config = ConfigOf(conf);
    EXPECT_EQ(ErrorOf([&] { config->SaveChangeToFile("log_level", "5", FailingAt(c.step, c.error)); }), c.message);
    EXPECT_EQ(ReadWholeFile(conf), c.content_after);
    EXPECT_EQ(Exists(tmp), c.tmp_stays);
  }
  // The file left by the failed rename stops the next start.
  dir.Write("agent.conf", "log_level = 3\n");
  // A result of 0 from rfind with start 0 means that the message begins with this text.
  ASSERT_EQ(ErrorOf([&] { ConfigOf(conf)->SaveChangeToFile("log_level", "5", FailingAt(Step::kRename, EPERM)); })
                .rfind("Failed to rename ", 0),
            0u);
  EXPECT_EQ(ErrorOf([&] { ConfigOf(conf, true); }), "Temp config file '" + tmp + "' exists!");
}

}  // namespace
