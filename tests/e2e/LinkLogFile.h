// LinkLogFile: reads the stand-in's --link-log file, one line per bucket-link
// request, block-IO entry, directory pattern, dentry link and directory mark
// it received ("link op=...", "blockio op=...", "pattern chunk=...",
// "dentry link=...", "dir tiering_id=..."), in arrival order. The stand-in
// appends to it every tenth of a second.
//
// Threading: no state; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "support/WaitUntil.h"

// The lines of the file at `path` that hold every one of `parts`, in arrival
// order (none while it does not exist).
inline std::vector<std::string> LinkLogLines(const std::string& path, const std::vector<std::string>& parts) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) lines.push_back(line);
  }
  return lines;
}

// Reads the file at `path` every `pause` until `count` of its lines hold
// every one of `parts`, at most `limit`; the lines of the last reading, so
// fewer than `count` when the limit passed.
inline std::vector<std::string> WaitLinkLogLines(const std::string& path, const std::vector<std::string>& parts,
                                                 size_t count, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds pause) {
  std::vector<std::string> lines;
  (void)WaitUntil(
      [&] {
        lines = LinkLogLines(path, parts);
        return lines.size() >= count;
      },
      limit, pause);
  return lines;
}
