// Mounts a tiny FUSE file system, a root holding "dir" and "file", that answers the client's
// entry-information ioctl with entries kept in the EntryInfoFuse object. Mount opens the device,
// makes the kernel mount, hands its descriptor to a libfuse session and serves requests on a
// thread; the callbacks get back to the object through the session's user data. Unmount undoes
// this in the order the thread needs. The macro selects the libfuse API and has to precede its
// header.
#define FUSE_USE_VERSION 35
#include "namespace/EntryInfoFuse.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kDir = 2;
constexpr fuse_ino_t kFile = 3;
// The client's entry-information request: read, 68 bytes, 'f', 31.
constexpr unsigned int kEntryInfoRequest = 0x8044661F;
constexpr size_t kEntryInfoSize = 68;

// The user data is the this pointer that Mount gives to fuse_session_new.
EntryInfoFuse* FsOf(fuse_req_t req) { return static_cast<EntryInfoFuse*>(fuse_req_userdata(req)); }

struct stat AttrOf(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = ino == kFile ? S_IFREG | 0644 : S_IFDIR | 0755;
  st.st_nlink = ino == kFile ? 1 : 2;
  st.st_uid = getuid();
  st.st_gid = getgid();
  return st;
}

void Init(void* /*userdata*/, fuse_conn_info* conn) {
  // Only a capability the kernel offers may be requested; this one is for ioctls on directories,
  // which root and "dir" are.
  if (conn->capable & FUSE_CAP_IOCTL_DIR) conn->want |= FUSE_CAP_IOCTL_DIR;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_ino_t ino = 0;
  if (parent == kRoot && std::strcmp(name, "dir") == 0) ino = kDir;
  if (parent == kRoot && std::strcmp(name, "file") == 0) ino = kFile;
  if (ino == 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  // Zeroed, so both cache timeouts are 0 and the kernel asks again instead of reusing old answers.
  fuse_entry_param entry{};
  entry.ino = ino;
  entry.attr = AttrOf(ino);
  fuse_reply_entry(req, &entry);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* /*fi*/) {
  if (ino != kRoot && ino != kDir && ino != kFile) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = AttrOf(ino);
  fuse_reply_attr(req, &st, 0);
}

void Ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void* /*arg*/, fuse_file_info* /*fi*/,
           unsigned /*flags*/, const void* /*in_buf*/, size_t /*in_bufsz*/, size_t out_bufsz) {
  const EntryInfoFuse::Entry* entry = FsOf(req)->EntryOf(ino);
  // "file" has no entry, so it fails with ENOTTY just as an unknown request does.
  if (cmd != kEntryInfoRequest || !entry || out_bufsz < kEntryInfoSize) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  // Owner at 0, the two ids in 27-byte fields at 4 and 31, type at 60 and
  // flags at 64; the two bytes at 58 are left as noise.
  char reply[kEntryInfoSize];
  std::memset(reply, 0x7E, sizeof(reply));
  std::memcpy(reply, &entry->owner_id, 4);
  // Clears both id fields, bytes 4 to 57, so a shorter id is padded with zeros. An id of 27 bytes
  // or more fills its field and leaves no terminator.
  std::memset(reply + 4, 0, 54);
  std::memcpy(reply + 4, entry->parent_entry_id.data(), std::min<size_t>(entry->parent_entry_id.size(), 27));
  std::memcpy(reply + 31, entry->entry_id.data(), std::min<size_t>(entry->entry_id.size(), 27));
  std::memcpy(reply + 60, &entry->entry_type, 4);
  std::memcpy(reply + 64, &entry->feature_flags, 4);
  fuse_reply_ioctl(req, 0, reply, sizeof(reply));
}

const fuse_lowlevel_ops kOps = [] {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.ioctl = Ioctl;
  return ops;
}();

}  // namespace

// Null means the inode has no entry information.
const EntryInfoFuse::Entry* EntryInfoFuse::EntryOf(uint64_t inode) const {
  if (inode == kRoot) return &root_;
  if (inode == kDir) return &dir_;
  return nullptr;
}

// Returns 0, or an errno value with the reason in why. Needs the right to mount, as it calls
// mount(2) directly.
int EntryInfoFuse::Mount(const std::string& mount_point, const std::string& source, std::string& why) {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    int err = errno;
    why = std::string("cannot open /dev/fuse: ") + std::strerror(err);
    return err;
  }
  // The kernel ties the mount to this descriptor; rootmode is octal 40000, a directory.
  std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                        ",group_id=" + std::to_string(getgid());
  if (mount(source.c_str(), mount_point.c_str(), "fuse.lormentry", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    int err = errno;
    close(fd);
    why = std::string("cannot mount FUSE: ") + std::strerror(err);
    return err;
  }
  // Recorded as soon as the mount exists, so that Unmount can detach it if the session fails to
  // start.
  mount_point_ = mount_point;
  char name[] = "lorm-entry-fuse";
  char* argv[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  session_ = fuse_session_new(&args, &kOps, sizeof(kOps), this);
  // The session takes over the descriptor of the mount made above.
  std::string device = "/dev/fd/" + std::to_string(fd);
  if (!session_ || fuse_session_mount(session_, device.c_str()) != 0) {
    why = "cannot start the FUSE session";
    Unmount();
    if (!session_) close(fd);
    return EIO;
  }
  loop_ = std::thread([this] { fuse_session_loop(session_); });
  return 0;
}

// Detaching comes first because it ends the session loop; the join must then finish before the
// session the loop uses is destroyed. Close whatever is open below the mount beforehand: a
// detached mount lives until its last user leaves, and the join waits for that. Each step is
// skipped when it has nothing to undo, so a partly made mount or a repeated call is fine.
void EntryInfoFuse::Unmount() {
  if (!mount_point_.empty()) umount2(mount_point_.c_str(), MNT_DETACH);
  mount_point_.clear();
  if (loop_.joinable()) loop_.join();
  if (session_) fuse_session_destroy(session_);
  session_ = nullptr;
}
