// LocalResponder: a tiny HTTP server on an ephemeral loopback port that
// records each request (request line, headers and body) and answers every
// one with the same configured answer. It lets tests see exactly what the
// client puts on the wire and feed it answers no real store gives on cue.
//
// With TLS it makes a self-signed certificate for "localhost" (no address)
// and speaks HTTPS; CaFile() is that certificate, for the client's trust.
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

#include "support/TempDir.h"

struct ssl_ctx_st;
struct ssl_st;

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
    // The body as announced by Content-Length, up to 1 MiB kept; its whole
    // length in body_bytes.
    std::string body;
    size_t body_bytes = 0;
    // The value of the first header `name` (lower case), or "" when absent.
    std::string Header(const std::string& name) const;
    bool Has(const std::string& name) const;
  };

  enum class Mode { kPlain, kTls };

  explicit LocalResponder(Mode mode = Mode::kPlain);
  ~LocalResponder();
  LocalResponder(const LocalResponder&) = delete;
  LocalResponder& operator=(const LocalResponder&) = delete;

  int Port() const { return port_; }
  // "localhost:PORT": a name, so that virtual-host addressing applies.
  std::string Endpoint() const { return "localhost:" + std::to_string(port_); }
  // The PEM certificate file of a TLS responder.
  std::string CaFile() const { return dir_.File("cert.pem"); }
  void SetAnswer(Answer answer);
  std::vector<Request> Requests() const;

 private:
  void Serve();
  void HandleConnection(int fd, ssl_st* tls);
  void MakeTlsContext();

  TempDir dir_;
  ssl_ctx_st* tls_context_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  Answer answer_;
  std::vector<Request> requests_;

  std::thread thread_;
};
