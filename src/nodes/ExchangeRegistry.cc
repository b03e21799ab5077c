#include "nodes/ExchangeRegistry.h"

#include <sys/socket.h>

#include <algorithm>

#include "common/toolkit/Log.h"
#include "net/sock/Socket.h"

bool ExchangeRegistry::Enter(Socket* s) {
  ScopedLock lock(mutex_);
  if (aborted_.load(std::memory_order_relaxed)) return false;
  if (std::find(sockets_.rbegin(), sockets_.rend(), s) == sockets_.rend()) sockets_.push_back(s);
  return true;
}

void ExchangeRegistry::Leave(Socket* s) {
  ScopedLock lock(mutex_);
  // Recently entered sockets leave first, mostly.
  auto found = std::find(sockets_.rbegin(), sockets_.rend(), s);
  if (found == sockets_.rend()) return;
  *found = sockets_.back();
  sockets_.pop_back();
}

void ExchangeRegistry::AbortAll() {
  ScopedLock lock(mutex_);
  if (aborted_.load(std::memory_order_relaxed)) return;
  aborted_.store(true, std::memory_order_release);
  // Both directions: a peer that has stopped sends no end of stream, so only
  // the shut-down read side wakes a receive that waits for it.
  for (Socket* s : sockets_) ::shutdown(s->GetFD(), SHUT_RDWR);
  LOG(GENERAL, INFO, "Aborted the exchanges in progress. count={}", sockets_.size());
}

bool ExchangeRegistry::Aborted() const {
  return aborted_.load(std::memory_order_acquire);
}
