// LocalFS: single operations on files of the local file system, as a storage
// server does them: positioned writes that finish partial writes, directory
// listing, truncation, time stamps, and the erasure-coding description of a
// chunk file kept in three extended attributes.
//
// Threading: stateless static functions; any thread. They answer error
// numbers or false and never throw. Messages go to the general log topic.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <list>
#include <string>
#include <utility>

class LocalFS {
 public:
  // The extended attributes of a chunk's erasure-coding description; each
  // value is a fixed-width integer in the host's byte order.
  static constexpr const char* kEofAttr = "user.lorm.eof";                // int64_t
  static constexpr const char* kStartIndexAttr = "user.lorm.startindex";  // uint32_t
  static constexpr const char* kBlockSizeAttr = "user.lorm.blocksize";    // int64_t

  // Writes all `size` bytes of `buffer` at `offset` with positioned writes,
  // repeating after partial writes. Answers `size`, or the negated error
  // number of the failing write (bytes written before it stay written). An
  // unaligned direct write (EINVAL) is logged at DBG only.
  static ssize_t Write(int fd, const char* buffer, size_t size, off_t offset);

  // Appends the names of all entries of directory `path` except "." and ".."
  // in directory order. True when the whole directory was read; names read
  // before a read error stay in the list.
  static bool ReadDir(std::string path, std::list<std::string>* outNames);

  // 0, or the error number of ftruncate.
  static int Truncate(int fd, off_t length);
  // Opens `relPath` relative to `dirFD` write-only and truncates it to
  // `length`. 0, or the error number of the open or the truncation.
  static int TruncateAt(int dirFD, const std::string& relPath, off_t length);
  // utimensat with the same arguments; its result as it stands.
  static int UtimensAt(int dirFD, const char* path, const timespec* times, int flags);

  // Reads the three attributes into the outputs (eof, start index, block
  // size, in that order); the first failure ends the load, outputs read
  // before keep their new values. 0 or the error number: ENODATA for a
  // missing attribute, EINVAL for a value of the wrong width.
  static int LoadChunkEcInfo(int fd, int64_t& outEof, int64_t& outBlockSize, uint32_t& outStartIndex);
  // The same by path; answers (0, "") or (error number, name of the attribute
  // that failed).
  static std::pair<int, std::string> LoadChunkEcInfo(const std::string& path, int64_t& outEof,
                                                     int64_t& outBlockSize, uint32_t& outStartIndex);

  // Writes block size, start index and eof in that order, creating or
  // replacing each. False at the first failure (errno tells why); later
  // attributes are then not written, so eof is present only when the other
  // two were written.
  static bool SaveChunkEcInfo(int fd, int64_t eof, int64_t blockSize, uint32_t startIndex);
  static bool SaveChunkEcInfo(const std::string& path, int64_t eof, int64_t blockSize, uint32_t startIndex);
};
