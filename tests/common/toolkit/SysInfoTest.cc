/*
 * Exercises core dump setup, the online processor count and the listing of a NUMA node's CPUs
 * through a SysPlatform whose hooks and paths are replaced, so the process limit and the kernel's
 * own files stay untouched. The fixture redirects the paths into a temporary directory and records
 * the requested limit; tests then swap single hooks or paths to provoke failures. Results are
 * checked together with the captured log, which keeps growing within a test, so loops compare line
 * counts before and after a call.
 */
#include "common/toolkit/SysInfo.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "common/toolkit/LogCapture.h"
#include "support/TempDir.h"

namespace {

// A platform whose core limit only records what it was asked, with the
// pattern file and the node tree in a temporary directory.
class SysInfoTest : public testing::Test {
 protected:
  SysInfoTest() {
    // The pattern file has to exist beforehand, because EnableCoreDump opens it without creating
    // it. The node root is only named here; MakeNode creates it on demand.
    platform_.core_pattern_file = dir_.Write("core_pattern", "");
    platform_.numa_node_root = dir_.File("node");
    // The hook writes to the fixture through this, so copies of platform_ record into the same
    // requested_limit_.
    platform_.set_core_limit = [this](const rlimit& limit) {
      requested_limit_ = limit;
      return 0;
    };
  }

  // Makes node<node> holding one empty entry per name.
  void MakeNode(int node, const std::vector<std::string>& entries) {
    std::string path = platform_.numa_node_root + "/node" + std::to_string(node);
    // Runs even for an empty name list, which gives a node that exists but has no CPUs.
    std::filesystem::create_directories(path);
    for (const auto& name : entries) std::ofstream(path + "/" + name).put('\n');
  }

  // Turns the bit mask into a set, so that a failed comparison prints CPU numbers.
  static std::set<int> Cpus(const cpu_set_t& set) {
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
    return cpus;
  }

  LogCapture log_;
  TempDir dir_;
  SysPlatform platform_;
  // Stays empty until the hook runs, which separates "never called" from any limit value.
  std::optional<rlimit> requested_limit_;
};

TEST_F(SysInfoTest, EnableCoreDumpLiftsLimitAndWritesPattern) {
  ASSERT_TRUE(SysInfo::EnableCoreDump(platform_));
  ASSERT_TRUE(requested_limit_.has_value());
  EXPECT_EQ(requested_limit_->rlim_cur, RLIM_INFINITY);
  EXPECT_EQ(requested_limit_->rlim_max, RLIM_INFINITY);
  // Compares the whole file, so even a trailing newline would fail.
  EXPECT_EQ(ReadWholeFile(platform_.core_pattern_file), "/var/cores/core.%h.%e.%p.%t");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SysInfoTest, EnableCoreDumpFailures) {
  struct Case {
    const char* name;
    bool limit_fails;
    std::string pattern_file;
    std::string expected_line;
  };
  std::string missing = dir_.File("missing");
  const Case cases[] = {
      {"limit refused", true, platform_.core_pattern_file, "Failed to setrlimit(CORE) err=1"},
      // The file is opened without creating it: the kernel's file exists or
      // there is nothing to configure.
      {"no pattern file", false, missing, "Failed to open f=" + missing + " err=2"},
      {"pattern path is a directory", false, dir_.Path(), "Failed to open f=" + dir_.Path() + " err=21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the later has_value() check cannot be met by an earlier call.
    requested_limit_.reset();
    // Changes go into a copy; otherwise the refusing hook of the first case would stay in force
    // for the next ones.
    SysPlatform platform = platform_;
    platform.core_pattern_file = c.pattern_file;
    if (c.limit_fails) {
      platform.set_core_limit = [this](const rlimit& limit) {
        requested_limit_ = limit;
        // The expected log line quotes errno, and EPERM is the 1 in "err=1".
        errno = EPERM;
        return -1;
      };
    }
    size_t lines_before = log_.Lines().size();
    EXPECT_FALSE(SysInfo::EnableCoreDump(platform));
    // The limit is always tried first.
    EXPECT_TRUE(requested_limit_.has_value());
    auto lines = log_.Lines();
    // Exactly one new line per failure; the assertion also guards the lines.back() calls below
    // against an empty list.
    ASSERT_EQ(lines.size(), lines_before + 1);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines.back().rfind("[ERR] ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(" EnableCoreDump:"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(c.expected_line), std::string::npos) << lines.back();
  }
  EXPECT_EQ(ReadWholeFile(platform_.core_pattern_file), "") << "a refused limit must stop before the pattern";
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SysInfoTest, EnableCoreDumpWriteFailure) {
  // Linux's /dev/full opens normally but fails writes with ENOSPC (28), which reaches the write
  // error path without a fake.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  platform_.core_pattern_file = "/dev/full";
  EXPECT_FALSE(SysInfo::EnableCoreDump(platform_));
  EXPECT_EQ(log_.Find("ERR", "Failed to write pattern f=/dev/full err=28").size(), 1u);
}

TEST_F(SysInfoTest, NrOnlineCpu) {
  struct Case {
    long answer;
    int error;
    long expected;
    bool logged;
  };
  // Both -1 and 0 count as no answer: the result falls back to 4 and one line is logged.
  const Case cases[] = {{8, 0, 8, false}, {1, 0, 1, false}, {-1, EINVAL, 4, true}, {0, 0, 4, true}};
  for (const auto& c : cases) {
    platform_.online_processors = [c] {
      // Set on success too, so that the "err=0" expected for the answer 0 does not depend on a
      // leftover errno.
      errno = c.error;
      return c.answer;
    };
    size_t lines_before = log_.Lines().size();
    EXPECT_EQ(SysInfo::NrOnlineCPU(platform_), c.expected) << c.answer;
    auto lines = log_.Lines();
    EXPECT_EQ(lines.size(), lines_before + (c.logged ? 1 : 0)) << c.answer;
    if (c.logged) {
      EXPECT_NE(lines.back().find("NrOnlineCPU:"), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find("] sysconf err=" + std::to_string(c.error)), std::string::npos) << lines.back();
    }
  }
  EXPECT_GT(SysInfo::NrOnlineCPU(), 0);
}

// Only "cpu" followed by nothing but digits counts, and the number must fit the set: cpu1023 is
// the last that does with a CPU_SETSIZE of 1024. Of the names below, four qualify.
TEST_F(SysInfoTest, NrCoresOnNodeReadsOnlyCpuEntries) {
  MakeNode(0, {"cpu0", "cpu1", "cpu3", "cpu1023", "cpulist", "cpumap", "cpu", "cpu1a", "cpu-2", "cpu+4",
               "cpu1024", "cpu99999999999999999999", "memory0", "distance", "xcpu5"});
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(7, &cpus);  // stale content is cleared
  EXPECT_EQ(SysInfo::NrCoresOnNode(0, &cpus, platform_), 4);
  EXPECT_EQ(Cpus(cpus), (std::set<int>{0, 1, 3, 1023}));

  // A node without CPUs is no error: the set is cleared and nothing is logged, unlike for a
  // missing node.
  MakeNode(1, {});
  CPU_SET(7, &cpus);
  EXPECT_EQ(SysInfo::NrCoresOnNode(1, &cpus, platform_), 0);
  EXPECT_TRUE(Cpus(cpus).empty());
  EXPECT_TRUE(log_.Lines().empty());
}

// The count is 0 as for an empty node, so a caller can tell the two apart only by the untouched
// set and the warning.
TEST_F(SysInfoTest, NrCoresOnMissingNodeLeavesSetAlone) {
  MakeNode(0, {"cpu0"});
  for (int node : {7, -1}) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(5, &cpus);
    EXPECT_EQ(SysInfo::NrCoresOnNode(node, &cpus, platform_), 0);
    EXPECT_EQ(Cpus(cpus), std::set<int>{5});
    std::string path = platform_.numa_node_root + "/node" + std::to_string(node);
    auto lines = log_.Find("WARN", "NrCoresOnNode:");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("] " + path + " dont exist"), std::string::npos) << lines.back();
  }
}

}  // namespace
