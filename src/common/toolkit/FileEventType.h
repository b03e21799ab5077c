// FileEventType: the kinds of file events, carried in the low 16 bits of the
// first word of a file-event record.
#pragma once

#include <cstdint>
#include <string>

enum FileEventType : int32_t {
  FileEventType_FLUSH = 0,
  FileEventType_TRUNCATE = 1,
  FileEventType_SETATTR = 2,
  FileEventType_CLOSE_WRITE = 3,
  FileEventType_CREATE = 4,
  FileEventType_MKDIR = 5,
  FileEventType_MKNOD = 6,
  FileEventType_SYMLINK = 7,
  FileEventType_RMDIR = 8,
  FileEventType_UNLINK = 9,
  FileEventType_HARDLINK = 10,
  FileEventType_RENAME = 11,
};

// The kind's name; "Unknown type" outside 0..11.
std::string FileEventTypeToStr(FileEventType type);
