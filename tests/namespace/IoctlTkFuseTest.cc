// IoctlTk with the libc port on real mounts: a FUSE file system answering
// the entry-information ioctl and a tmpfs beside it, both listed as client
// mounts in the real mount table of a user and mount namespace that the
// test makes in a child process. The child reports what it saw through a
// pipe; the test checks the report. Skips when this host offers no such
// namespace or no FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "namespace/EntryInfoFuse.h"
#include "namespace/IoctlTk.h"
#include "namespace/MountTree.h"
#include "namespace/OpsHelper.h"
#include "support/ChildReport.h"

namespace {

constexpr auto kChildLimit = std::chrono::seconds(60);
constexpr char kSkip[] = "SKIP: ";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// In the child: becomes root of a new user namespace with a private mount
// namespace. "" on success, else the reason.
std::string EnterNamespaces() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("cannot make user and mount namespaces: ") + std::strerror(errno);
  }
  if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map the user in the new user namespace";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  return "";
}

// Runs `body` in a child process inside fresh namespaces and returns what it
// reported; a report that begins with kSkip names why it could not run.
std::string RunInNamespaces(const std::function<std::string()>& body) {
  return RunInChild(
      [&] {
        std::string why = EnterNamespaces();
        return why.empty() ? body() : kSkip + why;
      },
      kChildLimit);
}

// One line per path: whether it opened, and the entry read or the error.
std::string Probe(const std::string& name, const std::string& path) {
  IoctlTk tk(path);
  EntryInfo info;
  std::ostringstream line;
  line << name << ": open=" << tk.IsOpen() << " ";
  if (tk.GetEntryInfo(info)) {
    line << "owner=" << info.owner_id << " parent=" << info.parent_entry_id << " entry=" << info.entry_id
         << " type=" << info.entry_type << " flags=" << info.feature_flags;
  } else {
    line << "error=" << tk.LastError();
  }
  return line.str() + "\n";
}

std::string Expected(const std::string& name, const EntryInfoFuse::Entry& e) {
  return name + ": open=1 owner=" + std::to_string(e.owner_id) + " parent=" + e.parent_entry_id +
         " entry=" + e.entry_id + " type=" + std::to_string(e.entry_type) +
         " flags=" + std::to_string(e.feature_flags) + "\n";
}

TEST(IoctlTkFuseTest, AFuseClientMountAnswersItsEntriesAndATmpfsBesideItDoesNot) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not usable here: " << std::strerror(errno);
  MountTree tree;
  const std::string fuse_mnt = tree.Dir("fuse");
  const std::string tmpfs_mnt = tree.Dir("tmpfs");
  const EntryInfoFuse::Entry root{7, "", "root", EntryInfo::kTypeDirectory, EntryInfo::kFlagMirrored};
  // An entry id that fills its whole field, and a parent id one short of it.
  const EntryInfoFuse::Entry dir{0x10203, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789ABCDEF0123456789A",
                                 EntryInfo::kTypeDirectory, EntryInfo::kFlagI | EntryInfo::kFlagU};

  std::string report = RunInNamespaces([&]() -> std::string {
    // The source text of each mount carries the client's two options, so
    // the real mount table lists both as client mounts.
    std::string tmpfs_source = "lorm,mnt_src_path=/other,mnt_dest_path=" + tmpfs_mnt;
    if (mount(tmpfs_source.c_str(), tmpfs_mnt.c_str(), "tmpfs", 0, nullptr) != 0) {
      return std::string(kSkip) + "cannot mount a tmpfs: " + std::strerror(errno);
    }
    if (mkdir((tmpfs_mnt + "/sub").c_str(), 0755) != 0) return "mkdir on the tmpfs failed";
    EntryInfoFuse fs(root, dir);
    std::string why;
    int err = fs.Mount(fuse_mnt, "lorm,mnt_src_path=/,mnt_dest_path=" + fuse_mnt, why);
    if (err == EPERM || err == EACCES || err == ENODEV || err == ENOENT) return kSkip + why;
    if (err != 0) return why;
    std::string out = Probe("root", fuse_mnt) + Probe("dir", fuse_mnt + "/dir") + Probe("file", fuse_mnt + "/file") +
                      Probe("tmpfs", tmpfs_mnt + "/sub");
    out += "full: " + OpsHelper::GetLormFullPath(fuse_mnt + "/dir", true, false) + " " +
           OpsHelper::GetLormFullPath(tmpfs_mnt + "/sub", true, false) + "\n";
    return out;
  });
  if (report.rfind(kSkip, 0) == 0) GTEST_SKIP() << report.substr(sizeof(kSkip) - 1);

  const std::string enotty = std::strerror(ENOTTY);
  EXPECT_EQ(report, Expected("root", root) + Expected("dir", dir) + "file: open=1 error=" + enotty + "\n" +
                        "tmpfs: open=1 error=" + enotty + "\n" + "full: /dir /other/sub\n");
}

}  // namespace
