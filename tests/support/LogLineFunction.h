// Helpers for tests of the function names log lines carry, the names
// operators look for. A written line reads
//   [LEVEL] [date time thread function:line] text
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The function the line names: the last word of its bracketed head, before
// the ':' of the source line; empty for a text of another form.
inline std::string LogLineFunction(const std::string& line) {
  const size_t head = line.find("] [");
  if (head == std::string::npos) return "";
  const size_t end = line.find(']', head + 3);
  if (end == std::string::npos) return "";
  const size_t colon = line.rfind(':', end);
  const size_t space = line.rfind(' ', colon);
  if (colon == std::string::npos || space == std::string::npos || space < head) return "";
  return line.substr(space + 1, colon - space - 1);
}

// The lines of a whole log text whose text starts with `text`.
inline std::vector<std::string> LogLinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("] " + text) != std::string::npos) found.push_back(line);
  }
  return found;
}
