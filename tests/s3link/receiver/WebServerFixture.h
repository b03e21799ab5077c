// A receiver on a free port of the IPv6 loopback with one worker of a real
// work queue, clocks, an alarm and an accept of the test's (which can fail
// as in a process out of descriptors), and a work that records
// each request and answers it with the code the test chose, once the test's
// gate is open. The log is captured at DBG, so tests can wait for the
// receiver's steps.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "common/toolkit/LogCapture.h"
#include "s3link/receiver/WebServer.h"
#include "s3link/receiver/RawHttpClient.h"
#include "support/ReceiverAnswers.h"
#include "support/WaitUntil.h"

class WebServerTest : public testing::Test {
 protected:
  // The bound of every wait on the server.
  static constexpr std::chrono::milliseconds kWaitLimit{10000};

  struct Seen {
    HttpRequest request;
    bool answered = false;
  };

  class RecordingWork : public Work {
   public:
    RecordingWork(WebServerTest& test, HttpRequest request) : test_(test), request_(std::move(request)) {}
    void Process(char*, unsigned, char*, unsigned) override { test_.OnWork(request_); }

   private:
    WebServerTest& test_;
    HttpRequest request_;
  };

  // `bounds` 0: as many connections as there are slots; `bind_address`
  // "::ffff:127.0.0.1" takes clients of several loopback addresses.
  void StartServer(int max_fd = WebServer::MAX_FD, ConnBounds bounds = {}, const char* bind_address = "::1") {
    queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
    worker_ = std::make_unique<Worker>("websrv1", queue_, QueueWorkType_DIRECT);
    worker_->Start();
    WebServerDeps deps;
    deps.queue = queue_.get();
    deps.make_work = [this](HttpRequest request) -> std::unique_ptr<Work> {
      if (make_work_) return make_work_(std::move(request));
      return std::make_unique<RecordingWork>(*this, std::move(request));
    };
    deps.platform.bind_address = bind_address;
    deps.platform.tick.now = [this] { return now_.load(); };
    deps.platform.tick.alarm = [this](unsigned seconds) {
      std::lock_guard lock(mutex_);
      alarms_.push_back(seconds);
    };
    deps.platform.monotonic_ms = [this] { return mono_ms_.load(); };
    deps.platform.accept = [this](int fd, sockaddr* peer, socklen_t* len) {
      accept_calls_++;
      if (fail_accept_) {
        errno = EMFILE;
        return -1;
      }
      return accept(fd, peer, len);
    };
    deps.max_fd = max_fd;
    deps.bounds = bounds;
    server_ = std::make_unique<WebServer>(0, std::move(deps));
    server_->Start();
    ASSERT_TRUE(WaitUntil([this] { return server_->BoundPort() != 0; }, kWaitLimit)) << Log();
    port_ = server_->BoundPort();
  }

  void TearDown() override {
    OpenGate();
    if (server_) {
      server_->TerminateSelf();
      EXPECT_TRUE(server_->TimedJoin(10000));
    }
    if (worker_) {
      worker_->TerminateAndWake();
      worker_->Join();
    }
    // After the worker: its works answered through the server's slots.
    server_.reset();
  }

  void OnWork(HttpRequest& request) {
    std::unique_lock lock(mutex_);
    seen_.push_back({request, false});
    size_t index = seen_.size() - 1;
    work_cv_.notify_all();
    work_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return gate_open_; });
    http_conn::HTTP_CODE code = code_;
    lock.unlock();
    bool answered = request.conn.Answer(code);
    lock.lock();
    seen_[index].answered = answered;
  }

  void CloseGate() {
    std::lock_guard lock(mutex_);
    gate_open_ = false;
  }
  void OpenGate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    work_cv_.notify_all();
  }
  void SetCode(http_conn::HTTP_CODE code) {
    std::lock_guard lock(mutex_);
    code_ = code;
  }
  size_t SeenCount() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  Seen SeenAt(size_t index) {
    std::lock_guard lock(mutex_);
    return seen_.at(index);
  }
  std::vector<unsigned> Alarms() {
    std::lock_guard lock(mutex_);
    return alarms_;
  }

  // Log lines that contain `text`.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : log_.Lines())
      if (line.find(text) != std::string::npos) n++;
    return n;
  }
  // Waits, bounded, until the log holds more than `before` lines with `text`.
  bool WaitForMore(const std::string& text, size_t before) const {
    return WaitUntil([&] { return Count(text) > before; }, kWaitLimit);
  }
  std::string Log() const {
    std::string all;
    for (const std::string& line : log_.Lines()) all += line + "\n";
    return all;
  }

  // Delivers one tick, as the application's signal thread does, and waits
  // until the loop has served it.
  void Tick() {
    size_t before = Count("timer tick");
    Utils::sig_handler(SIGALRM);
    ASSERT_TRUE(WaitForMore("timer tick", before));
  }

  // A new connection, once the receiver has accepted it (and listed its
  // timer).
  std::unique_ptr<RawHttpClient> ConnectAccepted() {
    size_t accepted = Count("accept new conn");
    auto client = std::make_unique<RawHttpClient>(port_);
    EXPECT_TRUE(client->Connected());
    EXPECT_TRUE(WaitForMore("accept new conn", accepted));
    return client;
  }

  // The whole answer to `request` sent on a new connection.
  std::string Exchange(const std::string& request) {
    RawHttpClient client(port_);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(request));
    return client.ReadToEnd();
  }

  // Set before StartServer: makes the works instead of the recording one.
  std::function<std::unique_ptr<Work>(HttpRequest)> make_work_;
  LogCapture log_{Log_DBG};
  std::atomic<int64_t> now_{1700000000};
  // The monotonic clock of the listener's rests, and accept failing with
  // EMFILE while `fail_accept_` is set.
  std::atomic<int64_t> mono_ms_{1000};
  std::atomic<bool> fail_accept_{false};
  std::atomic<int> accept_calls_{0};
  uint16_t port_ = 0;
  std::shared_ptr<MultiWorkQueue> queue_;
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<WebServer> server_;

  std::mutex mutex_;
  std::condition_variable work_cv_;
  bool gate_open_ = true;
  http_conn::HTTP_CODE code_ = http_conn::EVENTS_PROCESSED;
  std::vector<Seen> seen_;
  std::vector<unsigned> alarms_;
};
