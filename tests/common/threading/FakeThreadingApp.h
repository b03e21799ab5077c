// FakeThreadingApp: an application stand-in that records the module
// exceptions it is handed and serves settable configuration values; and
// LogCapture, a logger writing to a temporary file for one test.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/threading/Thread.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Logger.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

class FakeThreadingApp : public ThreadingApp {
 public:
  void HandleModuleException(std::exception& e) override {
    std::lock_guard lock(mutex_);
    exceptions_.push_back(e.what());
  }
  std::string IdToCidr(int id) override { return id == 7 ? "10.0.7.0/24" : ""; }
  void RegisterWorkInfo(std::weak_ptr<WorkInfo> /*info*/) override { registered++; }
  uint64_t QueueThresholdMs() override { return queue_threshold_ms; }
  uint64_t CalcThresholdMs() override { return calc_threshold_ms; }
  bool ResyncOplogDelayIgnoreReadonlyIo() override { return delay_skip; }

  std::vector<std::string> Exceptions() {
    std::lock_guard lock(mutex_);
    return exceptions_;
  }

  std::atomic<uint64_t> queue_threshold_ms{500};
  std::atomic<uint64_t> calc_threshold_ms{1500};
  std::atomic<bool> delay_skip{true};
  std::atomic<int> registered{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> exceptions_;
};

// Makes `app` the calling thread's application while it lives, so that the
// threads constructed meanwhile take it over.
class ScopedApp {
 public:
  explicit ScopedApp(ThreadingApp* app) : previous_(Thread::CurrentApp()) { Thread::SetCurrentApp(app); }
  ~ScopedApp() { Thread::SetCurrentApp(previous_); }

 private:
  ThreadingApp* previous_;
};

class LogCapture {
 public:
  explicit LogCapture(int level) : path_(dir_.File("agent.log")) {
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(level, path_));
  }
  ~LogCapture() { Logger::logger_.reset(); }
  std::string Content() {
    fflush(nullptr);
    return ReadWholeFile(path_);
  }
  bool Contains(const std::string& text) { return Content().find(text) != std::string::npos; }

 private:
  TempDir dir_;
  std::string path_;
};

// A Thread whose body is a function; the body gets the thread.
class FunctionThread : public Thread {
 public:
  FunctionThread(std::string name, std::function<void(FunctionThread&)> body)
      : Thread(std::move(name)), body_(std::move(body)) {}
  ~FunctionThread() override { Join(); }
  using Thread::WaitForTerminate;

 protected:
  void Run() override { body_(*this); }

 private:
  std::function<void(FunctionThread&)> body_;
};
