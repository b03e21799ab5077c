// FaultProxy: an HTTP proxy on an ephemeral loopback port in front of a
// local S3 store (moto_server). It forwards every request as it came, so
// signatures made for the proxy's address still check at the store, unless
// a fault the test added applies:
//
//   kAnswer            answers `status` with an <Error> body of `code`
//                      (none when `code` is empty; status 200 gives a 200
//                      whose body is an <Error>); nothing reaches the store.
//   kForwardThenAnswer forwards, drops the store's answer and answers as
//                      kAnswer: the store did the work, the client sees an
//                      error (a completion's lost success, say).
//   kDelay             forwards and holds the store's answer for `delay`.
//   kResetMidBody      forwards, sends the answer's head and `body_bytes` of
//                      its body, then resets the connection.
//   kStripNextMarker   forwards and removes <NextMarker> from the answer.
//   kDrop              reads the request and closes the connection without
//                      an answer; nothing reaches the store.
//
// A fault applies to requests of its kind, after letting `skip` of them
// pass, to `times` of them (-1: every one). Faults are tried in the order
// added; the first that applies wins.
//
// It counts the requests of each kind, those in flight (read but not yet
// answered) and the most in flight at once, and keeps each request's line
// and headers.
//
// Every socket wait is bounded; the destructor stops and joins every
// thread. Request bodies must come with a Content-Length.
//
// Threading: every method may be called from any thread while the proxy
// runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FaultProxy {
 public:
  enum class Kind {
    kAny,
    kHeadBucket,
    kListObjects,
    kGetObject,
    kHeadObject,
    kPutObject,
    kDeleteObject,
    kCreateUpload,
    kUploadPart,
    kCompleteUpload,
    kAbortUpload,
    kOther,
  };

  enum class Action { kAnswer, kForwardThenAnswer, kDelay, kResetMidBody, kStripNextMarker, kDrop };

  struct Fault {
    Kind kind = Kind::kAny;
    Action action = Action::kAnswer;
    int status = 500;
    std::string code = "InternalError";
    std::chrono::milliseconds delay{0};
    uint64_t body_bytes = 0;
    int skip = 0;
    int times = -1;
  };

  struct Seen {
    std::string request_line;
    Kind kind = Kind::kOther;
    // Names in lower case, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    // The status the client was answered with; 0 when it got none.
    int answered = 0;
    bool faulted = false;

    // The value of the first header `name` (lower case), or "" when absent.
    std::string Header(const std::string& name) const;
    bool Has(const std::string& name) const;
  };

  // Forwards to 127.0.0.1:`upstream_port`.
  explicit FaultProxy(int upstream_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:PORT" (path-style addressing).
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // "localhost:PORT": a name, so that virtual-host addressing applies.
  std::string HostEndpoint() const { return "localhost:" + std::to_string(port_); }

  void Add(Fault fault);
  void ClearFaults();

  // Requests received of `kind` (kAny: all) since the start or the last
  // ResetCounts.
  size_t Count(Kind kind = Kind::kAny) const;
  size_t InFlight(Kind kind = Kind::kAny) const;
  size_t MaxInFlight(Kind kind = Kind::kAny) const;
  // The requests answered (or dropped) so far, in the order they ended.
  std::vector<Seen> Requests() const;
  // Waits until `count` requests have ended, at most `limit`; false then.
  // A client has its answer a moment before the proxy records it.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void ResetCounts();

 private:
  struct Connection;

  void Accept();
  void Serve(Connection& connection);
  std::unique_ptr<Fault> TakeFault(Kind kind);
  void Enter(Kind kind);
  // Ends a request: no longer in flight, and recorded.
  void Leave(Seen seen);
  // Waits `delay` or until the proxy stops; false when it stopped.
  bool Wait(std::chrono::milliseconds delay);

  const int upstream_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  mutable std::condition_variable recorded_;
  // Guarded by mutex_.
  std::list<Fault> faults_;
  std::map<Kind, size_t> counts_;
  std::map<Kind, size_t> in_flight_;
  std::map<Kind, size_t> max_in_flight_;
  std::vector<Seen> seen_;
  std::list<std::unique_ptr<Connection>> connections_;

  std::thread acceptor_;
};
