// UnixConnWorker: the thread that plays the remote node on one in-process
// stream of a local pool, and LocalConnWorker, which serves the stream over a
// connected pair of unix-domain sockets: the requester holds the client end,
// the worker polls, reads and answers on the worker end. Each frame is
// decoded and handled by the LocalRequestHandler; the answer goes back over
// the same stream in the ordinary framing.
//
// Any failure while serving a frame closes the worker's side and ends the
// thread; the requester notices at its next receive and invalidates the
// stream through the pool. A worker without its buffers serves nothing: its
// thread closes the stream and ends.
//
// Ownership: the worker owns its buffers and both ends, including the client
// end lent to the requester; the pool owns the worker.
//
// Threading: the worker thread alone touches the buffers and the worker end;
// the requester alone the client end. `idle` belongs to the pool and is
// guarded by the pool's mutex.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/threading/Thread.h"
#include "net/sock/StandardSocket.h"

class LocalRequestHandler;

class UnixConnWorker : public Thread {
 public:
  explicit UnixConnWorker(std::string name, LocalRequestHandler* handler)
      : Thread(std::move(name)), handler_(handler) {}

  virtual Socket* client_endpoint() = 0;
  // Starts the thread; throws std::system_error when it cannot be created.
  virtual void StartThread() { Start(); }

  // Owned by the pool, under its mutex.
  bool idle = false;

 protected:
  LocalRequestHandler* const handler_;
};

class LocalConnWorker : public UnixConnWorker {
 public:
  // Each buffer: 4 MiB, the largest frame a local stream carries.
  static constexpr uint32_t kBufferSize = 4 * 1024 * 1024;
  static constexpr int kRecvTimeoutMs = 5000;
  static constexpr int kPollMs = 5000;
  static constexpr int kDrainMs = 2500;

  // Builds the socket pair and its options; the thread is not started.
  // Throws ModuleInitException with the socket error's text when the pair
  // cannot be made.
  LocalConnWorker(const std::string& id, const NicAddressList& local_nics, LocalRequestHandler* handler);
  ~LocalConnWorker() override;

  Socket* client_endpoint() override { return client_end_.get(); }

 protected:
  void Run() override;
  void RunLoop();
  // Serves one frame; false when the stream has been closed.
  bool HandleNewData(char* recv_buf, uint32_t recv_size, char* resp_buf, uint32_t resp_size);
  void InvalidateConnection();
  void SetSocketOptions(StandardSocket* s);
  // Allocates both buffers, page-aligned; a failed allocation leaves that
  // buffer null.
  virtual void InitBuffers();

  struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, FreeBuffer> recv_buf_;
  std::unique_ptr<char, FreeBuffer> resp_buf_;

 private:
  std::unique_ptr<StandardSocket> worker_end_;
  std::unique_ptr<StandardSocket> client_end_;
};
