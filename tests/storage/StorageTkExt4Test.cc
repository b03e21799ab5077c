// Free space and the direct-I/O probe on a real ext4 file system: a small
// image with reserved blocks, loop-mounted in a child process that has a
// private mount namespace of its own, so the host's mounts are never
// touched and the mount ends with the child. Root counts the reserve as
// free, another user (a forked grandchild with another user id) does not.
// Skips unless run as root with loop devices and mkfs.ext4 at hand.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include "storage/StorageTk.h"
#include "support/ChildReport.h"
#include "support/TempDir.h"

namespace {

using storage::StorageTk;

constexpr auto kChildLimit = std::chrono::seconds(60);
constexpr char kSkip[] = "SKIP: ";
constexpr uid_t kNobody = 65534;

std::string FindTool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// "<free bytes> <statfs free blocks> <statfs available blocks>" as StatOsdPath
// answers them to the calling user.
std::string FreeSpaceReport(const std::string& mount_point) {
  int64_t total = 0, free = 0, inodes = 0, inodes_free = 0;
  if (!StorageTk::StatOsdPath(mount_point, &total, &free, &inodes, &inodes_free)) return "statfs failed";
  struct statfs fs {};
  statfs(mount_point.c_str(), &fs);
  std::ostringstream out;
  out << free << " " << fs.f_bfree * fs.f_bsize << " " << fs.f_bavail * fs.f_bsize;
  return out.str();
}

// In the child: a private mount namespace, the image mounted on `mount_point`,
// then the free space for root, for another user and the probe's answer.
std::string MountAndMeasure(const std::string& image, const std::string& mount_point, const std::string& mount_tool) {
  if (unshare(CLONE_NEWNS) != 0) return kSkip + std::string("no private mount namespace: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return kSkip + std::string("cannot make the mounts private: ") + std::strerror(errno);
  const std::string command =
      Quote(mount_tool) + " -t ext4 -o loop " + Quote(image) + " " + Quote(mount_point) + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return kSkip + std::string("loop mount of the ext4 image failed");

  std::string report = "root " + FreeSpaceReport(mount_point) + "\n";
  report += "user " +
            RunInChild(
                [&] {
                  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
                    return std::string("setresuid failed");
                  return FreeSpaceReport(mount_point);
                },
                kChildLimit) +
            "\n";
  report += "probe-without-dummy " + std::to_string(StorageTk::DetectFileSystem(mount_point, nullptr, 4096)) + "\n";
  report += "dummy " + std::to_string(StorageTk::CreateDetectDummyFile(mount_point)) + "\n";
  report += "probe " + std::to_string(StorageTk::DetectFileSystem(mount_point, nullptr, 4096)) + "\n";
  umount2(mount_point.c_str(), 0);
  return report;
}

TEST(StorageTkExt4Test, RootCountsTheReservedBlocksAsFree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to loop-mount an ext4 image";
  const std::string mkfs = FindTool("mkfs.ext4");
  const std::string mount_tool = FindTool("mount");
  if (mkfs.empty() || mount_tool.empty()) GTEST_SKIP() << "mkfs.ext4 or mount is not installed";
  if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices (/dev/loop-control)";

  TempDir dir;
  // The other user must reach the mount point.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string image = dir.File("ext4.img");
  const std::string mount_point = dir.File("mnt");
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  {
    int fd = open(image.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 16 << 20), 0);
    close(fd);
  }
  // 20 % of the blocks reserved for root.
  const std::string command = Quote(mkfs) + " -q -F -m 20 -b 4096 " + Quote(image) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "mkfs.ext4 failed";

  const std::string report = RunInChild([&] { return MountAndMeasure(image, mount_point, mount_tool); }, kChildLimit);
  if (report.rfind(kSkip, 0) == 0) GTEST_SKIP() << report.substr(sizeof(kSkip) - 1);

  std::istringstream in(report);
  std::string label;
  int64_t root_free = 0, root_bfree = 0, root_bavail = 0;
  int64_t user_free = 0, user_bfree = 0, user_bavail = 0;
  int probe_without_dummy = -1, dummy = -1, probe = -1;
  in >> label >> root_free >> root_bfree >> root_bavail >> label >> user_free >> user_bfree >> user_bavail >> label >>
      probe_without_dummy >> label >> dummy >> label >> probe;
  ASSERT_TRUE(in) << report;
  EXPECT_EQ(root_free, root_bfree) << "root sees the free blocks";
  EXPECT_EQ(user_free, user_bavail) << "another user sees the available blocks";
  EXPECT_GT(root_free, user_free) << report;
  EXPECT_GE(root_free - user_free, int64_t{3} << 20) << "about a fifth of 16 MiB is reserved";
  EXPECT_EQ(probe_without_dummy, ENOENT);
  EXPECT_EQ(dummy, 1);
  EXPECT_EQ(probe, 0) << "ext4 takes direct I/O";
}

}  // namespace
