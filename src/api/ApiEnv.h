// ApiEnv: what the management API's services need of the application: the
// API request queue their works go to, and the peer of the access-rule works.
// The application implements it; tests give their own.
//
// Threading: called from the gRPC request threads, many at once; the objects
// handed out outlive the GrpcServer and are thread-safe themselves.
#pragma once

class ClientAccessPeer;
class MultiWorkQueue;

class ApiEnv {
 public:
  virtual ~ApiEnv() = default;

  // The queue of API request works (direct works, served by its workers).
  virtual MultiWorkQueue& ApiWorkQueue() = 0;
  // The agent's and the master's side of the access-rule works.
  virtual ClientAccessPeer& AccessPeer() = 0;
};
