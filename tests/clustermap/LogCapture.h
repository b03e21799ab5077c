// Captures the process-wide logger's lines in a temporary file for one test
// and restores the previous logger afterwards.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/toolkit/Logger.h"
#include "support/TempDir.h"

class LogCapture {
 public:
  explicit LogCapture(int level = 5) : previous_(std::move(Logger::logger_)) {
    Logger::logger_ = std::make_unique<Logger>(level, dir_.File("log"));
  }
  ~LogCapture() { Logger::logger_ = std::move(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return ReadWholeFile(dir_.File("log")); }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  TempDir dir_;
  std::unique_ptr<Logger> previous_;
};
