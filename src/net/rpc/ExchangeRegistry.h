// ExchangeRegistry: the connections lent out to request exchanges in
// progress, so that a stop can end them all at once. Every exchange of
// MsgLib enters its connection while it is lent out and leaves it when it
// gives the connection back. AbortAll shuts every entered connection down in
// both directions -- a receive that waits for a peer that never answers then
// fails at once -- and refuses every later one, so that the daemon stops in
// bounded time whatever its peers do.
//
// The application installs its own registry for its life; without one the
// process-wide default serves (it is never aborted).
//
// Threading: every member may be called from any thread; one mutex guards
// the entered sockets and the flag's changes, and AbortAll shuts the sockets
// down under it, so a socket cannot leave (and be freed by its pool) while
// it is being shut down. Aborted reads the flag without the mutex: every
// exchange asks it, and Enter decides under the mutex anyway.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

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
  bool Aborted();

  // The installed registry, or the default one.
  static ExchangeRegistry& Current();
  // Null restores the default. The caller keeps `registry` alive while
  // exchanges may run.
  static void Install(ExchangeRegistry* registry);

 private:
  std::mutex mutex_;
  // Guarded by mutex_. The exchanges in progress are at most a few per
  // thread, so a list searched from its end costs less per exchange than a
  // hashed set's node; each socket is in it once.
  std::vector<Socket*> sockets_;
  // Set under mutex_.
  std::atomic<bool> aborted_{false};
};
