/*
 * Turns an event kind into its name by table position; the unsigned cast makes negative values
 * fail the range check too.
 */
#include "common/toolkit/FileEventType.h"

#include <array>

std::string FileEventTypeToStr(FileEventType type) {
  static constexpr std::array<const char*, 12> kNames = {
      "FLUSH", "TRUNCATE", "SETATTR", "CLOSE_WRITE", "CREATE", "MKDIR",
      "MKNOD", "SYMLINK",  "RMDIR",   "UNLINK",      "HARDLINK", "RENAME"};
  if (static_cast<uint32_t>(type) > 11) return "Unknown type";
  return kNames[static_cast<uint32_t>(type)];
}
