// A fixture that installs a process-wide logger writing to a temporary file
// at a chosen level for the test's duration, so tests can read what was
// logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/toolkit/Log.h"
#include "support/TempDir.h"

template <int kLevel>
class CapturedLogTest : public testing::Test {
 protected:
  void SetUp() override {
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(kLevel, dir_.File("log")));
  }
  void TearDown() override { Logger::logger_.reset(); }
  std::string LogText() {
    fflush(nullptr);
    return ReadWholeFile(dir_.File("log"));
  }

 private:
  TempDir dir_;
};
