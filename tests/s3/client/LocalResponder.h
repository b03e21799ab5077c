// LocalResponder: a tiny HTTP server on an ephemeral loopback port that
// records each request (request line and headers) and answers every one
// with the same configured answer. It lets tests see exactly what the
// client puts on the wire and feed it answers no real store gives on cue.
//
// One connection at a time, each closed after its answer. Every socket wait
// is bounded; the destructor stops the thread.
//
// Threading: SetAnswer and Requests may be called from any thread while the
// server thread runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LocalResponder {
 public:
  struct Answer {
    int status = 200;
    // Extra header lines, each ending in "\r\n".
    std::string headers;
    // Sent after the headers (not for HEAD requests).
    std::string body;
    // Reads the request and never answers, until the client gives up or
    // the responder stops.
    bool silent = false;
  };

  struct Request {
    std::string request_line;
    // Names in lower case, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header `name` (lower case), or "" when absent.
    std::string Header(const std::string& name) const;
    bool Has(const std::string& name) const;
  };

  LocalResponder();
  ~LocalResponder();
  LocalResponder(const LocalResponder&) = delete;
  LocalResponder& operator=(const LocalResponder&) = delete;

  int Port() const { return port_; }
  // "localhost:PORT": a name, so that virtual-host addressing applies.
  std::string Endpoint() const { return "localhost:" + std::to_string(port_); }
  void SetAnswer(Answer answer);
  std::vector<Request> Requests() const;

 private:
  void Serve();
  void HandleConnection(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  Answer answer_;
  std::vector<Request> requests_;

  std::thread thread_;
};
