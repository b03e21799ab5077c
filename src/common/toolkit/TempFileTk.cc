/*
 * Replaces a file's content by writing a temporary file beside it, flushing that, renaming it over
 * the target and flushing the directory. The order matters: a failure before the rename leaves the
 * target as it was, while a failure after it is reported although the new content is already in
 * place. The overloads for containers forward to the one taking a pointer and a length. System
 * calls go through a TempFileOps table, for which System() supplies the real ones.
 */
#include "common/toolkit/TempFileTk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/toolkit/ErrnoToLormErr.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StorageTk.h"

const TempFileOps& TempFileOps::System() {
  // Built once on first use and shared by reference afterwards; the language makes this
  // initialization thread-safe.
  static const TempFileOps kSystem{
      .make_temp = [](char* path_template) { return ::mkostemp(path_template, O_CLOEXEC); },
      .write = [](int fd, const void* data, size_t length) { return ::write(fd, data, length); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .rename = [](const char* from, const char* to) { return ::rename(from, to); },
      .open_dir = [](const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
      .close = [](int fd) { return ::close(fd); },
      .unlink = [](const char* path) { return ::unlink(path); },
      .create = [](const char* path, mode_t mode) {
        return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
      },
  };
  return kSystem;
}

LormErr TempFileTk::WriteTmpAndMove(const std::string& path, const void* data, size_t length,
                                    const TempFileOps& ops) {
  // Sharing the target's directory keeps both names on one file system, which rename requires.
  // mkostemp needs the six trailing X's and overwrites them in place, hence the separate
  // modifiable copy.
  const std::string tmp_template = path + ".tmp-XXXXXX";
  std::string tmp = tmp_template;
  int fd = ops.make_temp(tmp.data());
  if (fd < 0) {
    // Saved at once, since logging may change errno.
    int error = errno;
    LOG(GENERAL, ERR, "Failed to open tmp={} err={}", tmp_template, error);
    return ErrnoToLormErr(error);
  }

  // Before the rename the target is untouched: drop the temporary file.
  auto abandon = [&](LormErr code) {
    if (ops.unlink(tmp.c_str()) != 0) LOG(GENERAL, ERR, "Failed to unlink tmp={} err={}", tmp, errno);
    ops.close(fd);
    return code;
  };

  if (int error = WriteAll(ops, fd, data, length); error != 0) {
    LOG(GENERAL, ERR, "Failed to write tmp={} err={}", tmp, error);
    return abandon(ErrnoToLormErr(error));
  }
  // Must happen before the rename, or a crash could leave the target's name on data that never
  // reached the disk.
  if (ops.fsync(fd) != 0) {
    LOG(GENERAL, ERR, "Failed to write tmp={} err={}", tmp, errno);
    return abandon(LormErr_InternalError);
  }
  if (ops.rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;
    LOG(GENERAL, ERR, "Failed to rename tmp={} to={} err={}", tmp, path, error);
    return abandon(ErrnoToLormErr(error));
  }
  ops.close(fd);

  // The rename is done; flushing the directory makes it durable.
  int dir_fd = ops.open_dir(StorageTk::GetPathDirname(tmp).c_str());
  if (dir_fd < 0) {
    int error = errno;
    LOG(GENERAL, ERR, "Failed to write tmp={} err={}", tmp, error);
    return ErrnoToLormErr(error);
  }
  LormErr result = LormErr_OK;
  // The result is kept instead of returned here, so that the directory is closed on both paths.
  if (ops.fsync(dir_fd) != 0) {
    LOG(GENERAL, ERR, "Failed to fsync dir tmp={} err={}", tmp, errno);
    result = LormErr_InternalError;
  }
  ops.close(dir_fd);
  return result;
}

LormErr TempFileTk::WriteTmpAndMove(const std::string& path, const std::vector<char>& data,
                                    const TempFileOps& ops) {
  return WriteTmpAndMove(path, data.data(), data.size(), ops);
}

LormErr TempFileTk::WriteTmpAndMove(const std::string& path, const std::string& data, const TempFileOps& ops) {
  return WriteTmpAndMove(path, data.data(), data.size(), ops);
}

// Answers 0 or an error number, not a LormErr. Partial writes continue where they stopped: if 4 of
// 10 bytes are taken, the next call offers the remaining 6. A length of 0 makes no call and
// succeeds.
int TempFileTk::WriteAll(const TempFileOps& ops, int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t written = ops.write(fd, bytes + done, length - done);
    // An interrupted call wrote nothing, so the same range is offered again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // A regular file that takes no bytes will not take them on a retry.
    if (written == 0) return EIO;
    done += static_cast<size_t>(written);
  }
  return 0;
}
