// TempFileTk: replaces a file's whole content so that no reader ever sees it
// half-written. The bytes go to a temporary file beside the target (the
// target path followed by ".tmp-" and a unique suffix, permission bits 0600),
// which is flushed to disk and moved over the target with one rename; the
// directory is flushed afterwards so that the rename itself survives a crash.
// After any failure before the rename the old file is untouched and the
// temporary file is gone.
//
// Threading: stateless static functions; any thread. Two concurrent calls on
// one path each write their own temporary file; the last rename wins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/toolkit/LormErr.h"

// The system calls a replacement goes through. System() is the real system;
// tests wrap it to fail a single step.
struct TempFileOps {
  std::function<int(char* path_template)> make_temp;  // mkstemp
  std::function<ssize_t(int fd, const void* data, size_t length)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> open_dir;  // read-only, as a directory
  std::function<int(int fd)> close;
  std::function<int(const char* path)> unlink;
  // open for writing under a fixed name, created (with `mode`) or cut to
  // zero length
  std::function<int(const char* path, mode_t mode)> create;

  static const TempFileOps& System();
};

class TempFileTk {
 public:
  // Replaces the content of `path` with the `length` bytes at `data`.
  // Answers OK once the new content and the rename are on disk. Failures,
  // each logged at ERR on the general topic:
  // - the temporary file cannot be made, written or renamed: the error
  //   number's LormErr (DontExist for a missing directory, NoSpaceLeft for a
  //   full file system); the target is unchanged;
  // - the temporary file cannot be flushed: InternalError, target unchanged;
  // - the directory cannot be opened or flushed after the rename: its
  //   LormErr or InternalError; the target already holds the new content,
  //   but it may not survive a crash.
  // Every descriptor opened here is closed on every path.
  [[nodiscard]] static LormErr WriteTmpAndMove(const std::string& path, const void* data, size_t length,
                                               const TempFileOps& ops = TempFileOps::System());
  [[nodiscard]] static LormErr WriteTmpAndMove(const std::string& path, const std::vector<char>& data,
                                               const TempFileOps& ops = TempFileOps::System());
  [[nodiscard]] static LormErr WriteTmpAndMove(const std::string& path, const std::string& data,
                                               const TempFileOps& ops = TempFileOps::System());

  // Writes all `length` bytes at `data` to `fd` through `ops.write`,
  // repeating after partial and interrupted writes. Answers 0 or the error
  // number (EIO when the file takes no bytes).
  [[nodiscard]] static int WriteAll(const TempFileOps& ops, int fd, const void* data, size_t length);
};
