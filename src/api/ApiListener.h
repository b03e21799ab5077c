// ApiListener: the management API's listening socket and the thread
// ("grpcaccept") that accepts its connections and hands each to the gRPC
// server through the server's external-connection acceptor.
//
// The API listens on IPv4 only. gRPC binds a wildcard address for both
// families (a dual-stack [::] socket where the host has IPv6), so the API
// would also answer on [::1] and on the host's IPv6 addresses; the API has
// no authentication, so it listens exactly where it says: the socket is
// ours, AF_INET, and gRPC only gets the accepted connections.
//
// Ownership: owns the listening socket and the thread; the acceptor belongs
// to the caller and must outlive Stop(). A connection handed over belongs to
// the server (which closes it when it is shut down).
//
// Threading: Open, StartAccepting and Stop on the owner's thread (the API server
// serialises them under its server mutex); the accept loop runs on the
// listener's own thread and ends with Stop, which joins it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <grpcpp/server_builder.h>

#include "common/threading/Thread.h"
#include "common/toolkit/Result.h"

class ApiListener : public Thread {
 public:
  ~ApiListener() override;

  // Binds and listens on `address` (an IPv4 address text) and `port` (0: a
  // free port the system chooses). A text that is no IPv4 address, or a
  // socket call that fails (the port is taken), answers an error with the
  // reason; nothing is left open then.
  static Result<std::unique_ptr<ApiListener>> Open(const std::string& address, int32_t port);

  // The port the socket is bound to.
  int32_t Port() const { return port_; }

  // Starts the thread; every connection goes to `acceptor`. Once only.
  void StartAccepting(grpc::experimental::ExternalConnectionAcceptor& acceptor);
  // Stops accepting and joins the thread; connections still queued at the
  // socket are refused when it closes (destruction). Idempotent.
  void Stop();

  void TerminateSelf() override;

 protected:
  void Run() override;

 private:
  ApiListener(int listen_fd, int wake_fd, int32_t port);

  // Accepts what the socket holds now; false when the accept loop must
  // pause (the process is out of descriptors).
  bool AcceptPending();

  // Constant after construction.
  const int listen_fd_;
  // Written by TerminateSelf to end the loop's poll at once.
  const int wake_fd_;
  const int32_t port_;

  // Set by StartAccepting before the thread runs, read by it only.
  grpc::experimental::ExternalConnectionAcceptor* acceptor_ = nullptr;

  // The accept loop's own.
  bool short_of_descriptors_ = false;
};
