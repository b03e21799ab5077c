// UnixConnWorker: the thread that plays the remote node on one in-process
// stream of a local pool. It polls its end of the stream, decodes each frame
// with the LocalRequestHandler and answers over the same stream in the
// ordinary framing. Two twins derive from it:
// - LocalConnWorker serves a stream of the local node's pools over a
//   connected pair of unix-domain sockets: the requester holds the client
//   end, the worker reads and answers on the worker end;
// - CacheConnWorker serves a stream of a named pool over the unix-domain
//   endpoint that the pool's name gives (see there).
//
// Any failure while serving a frame closes the worker's side and ends the
// thread; the requester notices at its next receive and invalidates the
// stream through the pool. A worker without its buffers serves nothing: its
// thread closes the stream and ends.
//
// Ownership: the worker owns its buffers and its sockets, including the
// client end lent to the requester; the pool owns the worker.
//
// Threading: the worker thread alone touches the buffers and the worker's
// socket; the requester alone the client end. `idle` belongs to the pool and
// is guarded by the pool's mutex.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/threading/Thread.h"
#include "net/sock/NamedSocket.h"
#include "net/sock/StandardSocket.h"

class LocalRequestHandler;

class UnixConnWorker : public Thread {
 public:
  // Each buffer: 4 MiB, the largest frame a local stream carries.
  static constexpr uint32_t kBufferSize = 4 * 1024 * 1024;
  static constexpr int kRecvTimeoutMs = 5000;
  static constexpr int kPollMs = 5000;
  static constexpr int kDrainMs = 2500;

  // `handler` serves every frame and outlives the worker.
  UnixConnWorker(std::string name, LocalRequestHandler& handler, bool named)
      : Thread(std::move(name)), handler_(handler), named_(named) {}

  // The socket handed to the requester.
  virtual Socket* client_endpoint() = 0;
  // Starts the thread; throws std::system_error when it cannot be created.
  virtual void StartThread() { Start(); }

  // Owned by the pool, under its mutex.
  bool idle = false;

 protected:
  void Run() override;
  void RunLoop();
  // Serves one frame; false when the stream has been closed.
  bool HandleNewData(char* recv_buf, uint32_t recv_size, char* resp_buf, uint32_t resp_size);
  // Shuts the worker's side down and drains it until the requester closes.
  void InvalidateConnection();
  // Keep-alive on; a failure is logged and ignored.
  void SetSocketOptions(StandardSocket* s);
  // Allocates both buffers, page-aligned; a failed allocation leaves that
  // buffer null.
  virtual void InitBuffers();
  // The socket the worker polls, reads and answers on.
  virtual StandardSocket* worker_socket() = 0;

  struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, FreeBuffer> recv_buf_;
  std::unique_ptr<char, FreeBuffer> resp_buf_;

 private:
  // Constant after construction.
  LocalRequestHandler& handler_;
  // A CacheConnWorker: its refusals are logged at INFO, and it says when it
  // stopped.
  const bool named_;
};

class LocalConnWorker : public UnixConnWorker {
 public:
  // Builds the socket pair, with `settings` (which outlive the worker), and
  // its options; the thread is not started. Throws ModuleInitException with
  // the socket error's text when the pair cannot be made.
  LocalConnWorker(const SocketSettings& settings, const std::string& id, const NicAddressList& local_nics,
                  LocalRequestHandler& handler);
  ~LocalConnWorker() override;

  Socket* client_endpoint() override { return client_end_.get(); }

 protected:
  StandardSocket* worker_socket() override { return worker_end_.get(); }

 private:
  std::unique_ptr<StandardSocket> worker_end_;
  std::unique_ptr<StandardSocket> client_end_;
};

// The worker of a named pool. The stream runs through the unix-domain
// endpoint at the path `name`: the worker binds and listens there, connects
// the client end to it and accepts the worker end, then closes the listener
// and removes the path again, so that the next worker of the pool can do the
// same. Both ends therefore are NamedSockets of that endpoint; the client
// end's peer text is "localhost:" + name.
class CacheConnWorker : public UnixConnWorker {
 public:
  // Its sockets take `settings`, which outlive the worker. Throws
  // ModuleInitException with the socket error's text when the endpoint
  // cannot be bound (for example, something else holds the path), connected
  // or accepted.
  CacheConnWorker(const SocketSettings& settings, const std::string& id, const std::string& name,
                  const NicAddressList& local_nics, LocalRequestHandler& handler);
  ~CacheConnWorker() override;

  Socket* client_endpoint() override { return client_end_.get(); }

 protected:
  StandardSocket* worker_socket() override { return worker_end_.get(); }

 private:
  std::unique_ptr<StandardSocket> worker_end_;
  std::unique_ptr<NamedSocket> client_end_;
};
