// RequestLogFile: reads the stand-in's --request-log file, one line
// "<type> <role> <connection>" per request it received.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

// How many requests of `type` the file at `path` lists so far (0 while it
// does not exist).
inline size_t LoggedRequests(const std::string& path, unsigned type) {
  std::ifstream in(path);
  unsigned t = 0;
  std::string role;
  unsigned long long conn = 0;
  size_t count = 0;
  while (in >> t >> role >> conn) count += t == type;
  return count;
}
