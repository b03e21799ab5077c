// The channel authentication value: a 64-bit value derived from a secret file,
// which connection pools send first on every new connection to a server. The
// file's bytes are never kept, and the value is a secret too: never print it.
//
// Threading: stateless; the file-system id switch of ConnAuthHashFromFile
// affects only the calling thread and is undone before it returns.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The published 32-bit SuperFastHash: initial value the length, 16-bit units
// read little-endian, one- and three-byte tails take the last byte as a
// signed char. 0 for an empty input.
uint32_t SuperFastHash(const char* data, int length);

// SuperFastHash of the first half (length / 2 bytes) in the upper 32 bits,
// of the rest in the lower 32 bits.
uint64_t ConnAuthHashOfBytes(const char* data, size_t length);

// The calls ConnAuthHashFromFile makes on the platform; Real() is the C
// library's, tests give their own.
struct AuthFileSys {
  int (*open_fn)(const char* path, int flags);
  ssize_t (*read_fn)(int fd, void* buffer, size_t size);
  int (*close_fn)(int fd);
  // Set the calling thread's file-system ids; answer the previous ones.
  int (*set_fsuid)(uid_t uid);
  int (*set_fsgid)(gid_t gid);
  uid_t (*effective_uid)();
  gid_t (*effective_gid)();

  static AuthFileSys Real();
};

// The value for the file at `path`: 0 for an empty path. At most the first
// 1024 bytes count; at least 4 must be there. A first open refused with
// EACCES is retried under the process's effective ids. Throws
// InvalidConfigException "Unable to open <path> (SysErr: <text>)", "Unable to
// read <path> (SysErr: <text>)" or "Auth file is empty: <path>".
uint64_t ConnAuthHashFromFile(const std::string& path, const AuthFileSys& sys = AuthFileSys::Real());
