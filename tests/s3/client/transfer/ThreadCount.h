// The number of threads of this process, as the kernel lists them.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace aws::testing_support {

inline size_t ProcessThreadCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

}  // namespace aws::testing_support
