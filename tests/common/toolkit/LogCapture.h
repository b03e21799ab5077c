// LogCapture: installs a logger that writes to a temporary file for the
// lifetime of the object, and reads back the lines written.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/toolkit/Logger.h"
#include "support/TempDir.h"

class LogCapture {
 public:
  explicit LogCapture(int level = Log_DBG) : path_(dir_.File("test.log")) {
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(level, path_));
  }
  ~LogCapture() { Logger::logger_.reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    fflush(nullptr);
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Forgets the lines written so far.
  void Clear() const {
    fflush(nullptr);
    truncate(path_.c_str(), 0);
  }

  // The lines that start with "[LEVEL]" and contain `text`.
  std::vector<std::string> Find(const std::string& level, const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : Lines())
      if (line.rfind("[" + level + "]", 0) == 0 && line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  TempDir dir_;
  std::string path_;
};
