/*
 * Turns the start of a secret file into one 64-bit number. ConnAuthHashFromFile makes its system
 * calls through the pointers in AuthFileSys, then passes the bytes to ConnAuthHashOfBytes, which
 * runs SuperFastHash once per half. errno is copied right after a failing call, because the
 * clean-up calls that follow may overwrite it. After a successful read, both the short-file throw
 * and the normal return wipe the buffer first.
 */
#include "common/config/ConnAuthHash.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/toolkit/NamedException.h"

namespace {

// Built byte by byte, so neither alignment nor host byte order matters: 0x34, 0x12 gives 0x1234.
uint32_t Get16Bits(const unsigned char* data) { return static_cast<uint32_t>(data[0]) | (uint32_t{data[1]} << 8); }

// Sign-extends whatever the platform's plain char is: 0x80 becomes 0xFFFFFF80, 0x7F stays 0x7F.
uint32_t SignedByte(unsigned char byte) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
}

std::string SysErrText(int error) {
  char buffer[256];
  // This is the GNU strerror_r: the text it returns need not lie in buffer, so the returned
  // pointer is used.
  return strerror_r(error, buffer, sizeof(buffer));
}

int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealSetFsuid(uid_t uid) { return ::setfsuid(uid); }
int RealSetFsgid(gid_t gid) { return ::setfsgid(gid); }

constexpr size_t kAuthBytesMax = 1024;
constexpr size_t kAuthBytesMin = 4;

}  // namespace

uint32_t SuperFastHash(const char* text, int length) {
  if (length <= 0 || text == nullptr) return 0;
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  uint32_t hash = static_cast<uint32_t>(length);
  int rem = length & 3;
  // A length of 11 gives two 4-byte blocks and a tail of 3.
  for (int blocks = length >> 2; blocks > 0; blocks--) {
    hash += Get16Bits(data);
    uint32_t tmp = (Get16Bits(data + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    data += 4;
    hash += hash >> 11;
  }
  switch (rem) {
    case 3:
      hash += Get16Bits(data);
      hash ^= hash << 16;
      hash ^= SignedByte(data[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += Get16Bits(data);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += SignedByte(data[0]);
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
    default:
      break;
  }
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

uint64_t ConnAuthHashOfBytes(const char* data, size_t length) {
  // An odd byte goes to the lower half: length 5 hashes bytes 0-1 above and 2-4 below.
  size_t half = length / 2;
  uint64_t upper = SuperFastHash(data, static_cast<int>(half));
  uint64_t lower = SuperFastHash(data + half, static_cast<int>(length - half));
  return (upper << 32) | lower;
}

AuthFileSys AuthFileSys::Real() {
  return AuthFileSys{RealOpen, ::read, ::close, RealSetFsuid, RealSetFsgid, ::geteuid, ::getegid};
}

uint64_t ConnAuthHashFromFile(const std::string& path, const AuthFileSys& sys) {
  if (path.empty()) return 0;
  int fd = sys.open_fn(path.c_str(), O_RDONLY);
  int open_error = fd < 0 ? errno : 0;
  if (fd < 0 && open_error == EACCES) {
    // The file may be readable only by the effective ids while this thread's
    // file-system ids are others; retry once under the effective ids.
    int previous_uid = sys.set_fsuid(sys.effective_uid());
    int previous_gid = sys.set_fsgid(sys.effective_gid());
    fd = sys.open_fn(path.c_str(), O_RDONLY);
    open_error = fd < 0 ? errno : 0;
    // Restored whether or not the retry succeeded, and before the throw below, so the thread
    // leaves with the ids it came with.
    sys.set_fsuid(static_cast<uid_t>(previous_uid));
    sys.set_fsgid(static_cast<gid_t>(previous_gid));
  }
  if (fd < 0) throw InvalidConfigException("Unable to open " + path + " (SysErr: " + SysErrText(open_error) + ")");

  char buffer[kAuthBytesMax];
  ssize_t count = sys.read_fn(fd, buffer, sizeof(buffer));
  int read_error = count < 0 ? errno : 0;
  sys.close_fn(fd);
  if (count < 0) throw InvalidConfigException("Unable to read " + path + " (SysErr: " + SysErrText(read_error) + ")");
  // The cast is sound because negative counts have thrown above.
  if (static_cast<size_t>(count) < kAuthBytesMin) {
    explicit_bzero(buffer, sizeof(buffer));
    throw InvalidConfigException("Auth file is empty: " + path);
  }
  uint64_t value = ConnAuthHashOfBytes(buffer, static_cast<size_t>(count));
  explicit_bzero(buffer, sizeof(buffer));  // only the derived value is kept
  return value;
}
