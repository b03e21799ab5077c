// ExchangeRegistry: the connections lent out to request exchanges in
// progress, so that a stop can end them all at once. Every exchange of
// MsgLib enters its connection while it is lent out and leaves it when it
// gives the connection back. AbortAll shuts every entered connection down in
// both directions -- a receive that waits for a peer that never answers then
// fails at once -- and refuses every later one, so that the daemon stops in
// bounded time whatever its peers do.
//
// The registry comes with the node environment the pools were built with
// (NodeEnv::exchanges): the application owns one for its life, and a test
// or tool that makes requests owns its own.
//
// Threading: every member may be called from any thread; one mutex guards
// the entered sockets and the flag's changes, and AbortAll shuts the sockets
// down under it, so a socket cannot leave (and be freed by its pool) while
// it is being shut down. Aborted reads the flag without the mutex: every
// exchange asks it, and Enter decides under the mutex anyway.
#pragma once

#include <atomic>
#include <vector>

#include "common/threading/Mutex.h"

class Socket;

class ExchangeRegistry {
 public:
  // True when the exchange may go on; false, entering nothing, once the
  // registry is aborted.
  [[nodiscard]] bool Enter(Socket* s);
  // Forgets `s`; nothing when it was not entered.
  void Leave(Socket* s);
  // Shuts every entered connection down and refuses all later ones.
  void AbortAll();
  bool Aborted() const;

 private:
  Mutex mutex_;
  // The exchanges in progress are at most a few per thread, so a list
  // searched from its end costs less per exchange than a hashed set's node;
  // each socket is in it once.
  std::vector<Socket*> sockets_ GUARDED_BY(mutex_);
  // Set under mutex_.
  std::atomic<bool> aborted_{false};
};
