#include "common/toolkit/LocalFS.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"

namespace {

// A write slower than this is worth a line: it points at a struggling disk.
constexpr uint32_t kSlowWriteMs = 1000;

// One value of the erasure-coding description: where it lands and its width.
struct EcField {
  const char* name;
  void* value;
  size_t width;
};

// The fields in the order they are loaded.
std::array<EcField, 3> EcFields(int64_t& eof, int64_t& block_size, uint32_t& start_index) {
  return {EcField{LocalFS::kEofAttr, &eof, sizeof(eof)},
          EcField{LocalFS::kStartIndexAttr, &start_index, sizeof(start_index)},
          EcField{LocalFS::kBlockSizeAttr, &block_size, sizeof(block_size)}};
}

// Reads each field in order through `get` (getxattr or fgetxattr bound to
// the file). A value must fill its field exactly: a shorter or longer value
// is not the description this code wrote and answers EINVAL. Answers 0, or
// the error number and the field that failed.
template <typename Get>
std::pair<int, const char*> LoadFields(const std::array<EcField, 3>& fields, Get get) {
  for (const EcField& field : fields) {
    char buffer[sizeof(int64_t)];
    ssize_t length = get(field.name, buffer, sizeof(buffer));
    // ERANGE: the value does not fit the buffer, so it is too wide as well.
    if (length < 0) return {errno == ERANGE ? EINVAL : errno, field.name};
    if (static_cast<size_t>(length) != field.width) return {EINVAL, field.name};
    std::memcpy(field.value, buffer, field.width);
  }
  return {0, nullptr};
}

template <typename Set>
bool SaveFields(int64_t eof, int64_t block_size, uint32_t start_index, Set set) {
  // eof goes last: its presence says the description is complete.
  return set(LocalFS::kBlockSizeAttr, &block_size, sizeof(block_size)) == 0 &&
         set(LocalFS::kStartIndexAttr, &start_index, sizeof(start_index)) == 0 &&
         set(LocalFS::kEofAttr, &eof, sizeof(eof)) == 0;
}

}  // namespace

ssize_t LocalFS::Write(int fd, const char* buffer, size_t size, off_t offset) {
  TimeFine start;
  size_t done = 0;
  while (done < size) {
    ssize_t written = pwrite(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of nothing would repeat forever; the device is not taking data.
      int error = written == 0 ? EIO : errno;
      if (error == EINVAL)
        LOG(GENERAL, DBG, "direct write with unaligned io done={} left={}", done, size - done);
      else
        LOG(GENERAL, WARN, "Failed to write done={} left={} err={}", done, size - done, error);
      return -error;
    }
    done += static_cast<size_t>(written);
  }
  uint32_t used = start.ElapsedMS();
  if (used > kSlowWriteMs) LOG(GENERAL, INFO, "Write used={}ms bytes={}", used, size);
  return static_cast<ssize_t>(size);
}

bool LocalFS::ReadDir(std::string path, std::list<std::string>* outNames) {
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    LOG(GENERAL, WARN, "Failed to opendir {} err={}", path, errno);
    return false;
  }
  bool complete = true;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) {
        LOG(GENERAL, WARN, "Failed to readdir {} err={}", path, errno);
        complete = false;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    outNames->emplace_back(entry->d_name);
  }
  closedir(dir);
  return complete;
}

int LocalFS::Truncate(int fd, off_t length) { return ftruncate(fd, length) == 0 ? 0 : errno; }

int LocalFS::TruncateAt(int dirFD, const std::string& relPath, off_t length) {
  int fd = openat(dirFD, relPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = Truncate(fd, length);
  if (close(fd) != 0) LOG(GENERAL, ERR, "Failed to close dirfd={} rpath={} err={}", dirFD, relPath, errno);
  return result;
}

int LocalFS::UtimensAt(int dirFD, const char* path, const timespec* times, int flags) {
  return utimensat(dirFD, path, times, flags);
}

int LocalFS::LoadChunkEcInfo(int fd, int64_t& outEof, int64_t& outBlockSize, uint32_t& outStartIndex) {
  auto fields = EcFields(outEof, outBlockSize, outStartIndex);
  return LoadFields(fields, [fd](const char* name, void* buffer, size_t size) {
           return fgetxattr(fd, name, buffer, size);
         }).first;
}

std::pair<int, std::string> LocalFS::LoadChunkEcInfo(const std::string& path, int64_t& outEof,
                                                     int64_t& outBlockSize, uint32_t& outStartIndex) {
  auto fields = EcFields(outEof, outBlockSize, outStartIndex);
  auto [error, failed] = LoadFields(fields, [&path](const char* name, void* buffer, size_t size) {
    return getxattr(path.c_str(), name, buffer, size);
  });
  if (error == 0) return {0, std::string()};
  return {error, failed};
}

bool LocalFS::SaveChunkEcInfo(int fd, int64_t eof, int64_t blockSize, uint32_t startIndex) {
  return SaveFields(eof, blockSize, startIndex, [fd](const char* name, const void* value, size_t size) {
    return fsetxattr(fd, name, value, size, 0);
  });
}

bool LocalFS::SaveChunkEcInfo(const std::string& path, int64_t eof, int64_t blockSize, uint32_t startIndex) {
  return SaveFields(eof, blockSize, startIndex, [&path](const char* name, const void* value, size_t size) {
    return setxattr(path.c_str(), name, value, size, 0);
  });
}
