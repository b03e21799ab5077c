/*
 * Fetches text replies from the client mount: each public helper has its ioctl fill a zeroed
 * record through the port, and CopyReply turns the fixed-size field into a heap string. The two
 * configuration-file helpers differ only in the request number they pass to GetCfgFile.
 */
#include "namespace/LormIoctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A malloc'ed copy of `text` up to its first NUL, at most `max` bytes.
bool CopyReply(const char* text, size_t max, char** out) {
  // Bounded because a reply may fill its field without a NUL; the extra byte allocated below holds
  // the terminator.
  size_t len = strnlen(text, max);
  auto* copy = static_cast<char*>(std::malloc(len + 1));
  if (!copy) {
    errno = ENOMEM;
    return false;
  }
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  *out = copy;
  return true;
}

bool GetCfgFile(int fd, unsigned long request, char** out, ClientMountPort& port) {
  LormIoctlCfgFileArg arg{};
  arg.buf_len = sizeof(arg.path);
  if (port.Ioctl(fd, request, &arg) != 0) return false;
  return CopyReply(arg.path, sizeof(arg.path), out);
}

}  // namespace

bool lorm_get_mount_id(int fd, char** out, ClientMountPort& port) {
  LormIoctlMountIdArg arg{};
  if (port.Ioctl(fd, kLormIocGetMountId, &arg) != 0) return false;
  return CopyReply(arg.mount_id, sizeof(arg.mount_id), out);
}

bool lorm_get_config_file(int fd, char** out, ClientMountPort& port) {
  return GetCfgFile(fd, kLormIocGetCfgFile, out, port);
}

bool lorm_get_run_time_config_file(int fd, char** out, ClientMountPort& port) {
  return GetCfgFile(fd, kLormIocGetRuntimeCfgFile, out, port);
}
