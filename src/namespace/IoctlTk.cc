/*
 * Issues the client's ioctls on one descriptor that the constructor opens after confinement. An
 * operation typically zeroes a request struct, passes it through Issue and copies the reply out on
 * success; the text replies go through helper functions in TextReply instead. Failed turns errno
 * into last_error_, so it has to run before anything else can change errno. With no descriptor the
 * operations return false early, and the constructor's error text stays readable.
 */
#include "namespace/IoctlTk.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "namespace/ClientMount.h"

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr char kLormMagic[] = "_LoRM_";
// The magic travels without its NUL: 7 bytes less 1 must equal the field, which testIsLorm
// compares in full.
static_assert(sizeof(kLormMagic) - 1 == sizeof(LormIoctlIsLormArg::magic));
// The case-folding inode flag shared with the client.
static_assert(FS_CASEFOLD_FL == 0x40000000);

// An id field of a reply: its text up to the NUL, or all of it.
std::string IdField(const char (&field)[kLormIoctlIdLen]) { return std::string(field, strnlen(field, sizeof(field))); }

}  // namespace

IoctlTk::IoctlTk(std::string path, const ClientMountEnv& env) : port_(*env.port) {
  Result<ConfinedPath> confined = ConfineToClientMount(path, env.mounts_file);
  if (!confined) {
    last_error_ = "Failed to open " + path + ": " + confined.Text();
    return;
  }
  // The resolved path is opened, not the one passed in, because the confinement check was made on
  // the former.
  fd_ = port_.Open(confined->resolved.c_str(), kOpenFlags);
  if (fd_ < 0) {
    fd_ = -1;
    last_error_ = "Failed to open " + path + ": " + std::strerror(errno);
  }
}

IoctlTk::~IoctlTk() {
  if (fd_ >= 0) (void)port_.Close(fd_);
}

bool IoctlTk::Failed(const char* prefix) {
  last_error_ = std::string(prefix) + std::strerror(errno);
  return false;
}

bool IoctlTk::Issue(unsigned long request, void* arg, const char* prefix) {
  if (fd_ < 0) return false;
  if (port_.Ioctl(fd_, request, arg) != 0) return Failed(prefix);
  return true;
}

bool IoctlTk::GetEntryInfo(EntryInfo& info) {
  LormIoctlEntryInfoArg arg{};
  if (!Issue(kLormIocGetEntryInfo, &arg)) return false;
  info.owner_id = arg.owner_id;
  info.parent_entry_id = IdField(arg.parent_entry_id);
  info.entry_id = IdField(arg.entry_id);
  info.file_name.clear();
  info.entry_type = arg.entry_type;
  info.feature_flags = arg.feature_flags;
  return true;
}

bool IoctlTk::TextReply(bool (*helper)(int, char**, ClientMountPort&), std::string* out) {
  if (fd_ < 0) return false;
  char* copy = nullptr;
  if (!helper(fd_, &copy, port_)) return Failed();
  *out = copy;
  // The helper hands over a buffer that this method then owns, hence the free once the text is
  // copied.
  std::free(copy);
  return true;
}

bool IoctlTk::getMountID(std::string* out) { return TextReply(&lorm_get_mount_id, out); }

bool IoctlTk::getCfgFile(std::string* out) { return TextReply(&lorm_get_config_file, out); }

bool IoctlTk::getRuntimeCfgFile(std::string* out) { return TextReply(&lorm_get_run_time_config_file, out); }

bool IoctlTk::testIsLorm() {
  LormIoctlIsLormArg arg{};
  if (!Issue(kLormIocTestIsLorm, &arg)) return false;
  if (std::memcmp(arg.magic, kLormMagic, sizeof(arg.magic)) == 0) return true;
  // The ioctl itself succeeded, so errno says nothing about the mismatch and has to be set before
  // Failed reads it.
  errno = EPROTO;
  return Failed();
}

bool IoctlTk::getStripeInfo(unsigned* a, unsigned* b, unsigned short* c) {
  LormIoctlStripeInfoArg arg{};
  if (!Issue(kLormIocGetStripeInfo, &arg)) return false;
  *a = arg.value_a;
  *b = arg.value_b;
  *c = arg.value_c;
  return true;
}

bool IoctlTk::getStripeOsd(unsigned index, lorm_ioctl_get_stripe_osd_arg_v2& arg) {
  if (fd_ < 0) return false;
  std::memset(&arg, 0, sizeof(arg));
  arg.stripe_index = index;
  return port_.Ioctl(fd_, kLormIocGetStripeOsd, &arg) == 0;
}

bool IoctlTk::mkFileWithStripeHints(std::string name, unsigned a, unsigned b, unsigned c) {
  LormIoctlMkFileStripeHintsArg arg{};
  // Borrows the buffer of `name`, a by-value parameter that lives until Issue has returned.
  arg.filename = name.c_str();
  arg.value_a = a;
  arg.value_b = b;
  arg.value_c = c;
  return Issue(kLormIocMkFileStripeHints, &arg);
}

bool IoctlTk::getInodeID(const std::string& entryId, unsigned long& inodeId) {
  inodeId = 0;
  LormIoctlInodeIdArg arg{};
  // std::string::copy adds no NUL; the zeroed struct and the byte held back supply it for any
  // length.
  entryId.copy(arg.entry_id, sizeof(arg.entry_id) - 1);
  if (!Issue(kLormIocGetInodeId, &arg)) return false;
  inodeId = arg.inode_id;
  return true;
}

bool IoctlTk::SetDirCasefold(bool on) {
  int flags = 0;
  // The set call takes the whole flag word, so the current one is read first and only one bit of
  // it changed.
  if (!Issue(FS_IOC_GETFLAGS, &flags, "Failed to get flags: ")) return false;
  if (on) {
    flags |= FS_CASEFOLD_FL;
  } else {
    flags &= ~FS_CASEFOLD_FL;
  }
  return Issue(FS_IOC_SETFLAGS, &flags, "Failed to set flags: ");
}

bool IoctlTk::GetDirCasefold(bool& on) {
  int flags = 0;
  if (!Issue(FS_IOC_GETFLAGS, &flags)) return false;
  on = (flags & FS_CASEFOLD_FL) != 0;
  return true;
}
