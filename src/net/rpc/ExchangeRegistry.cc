#include "net/rpc/ExchangeRegistry.h"

#include <sys/socket.h>

#include <atomic>

#include "common/toolkit/Log.h"
#include "net/sock/Socket.h"

namespace {

std::atomic<ExchangeRegistry*> installed{nullptr};

}  // namespace

bool ExchangeRegistry::Enter(Socket* s) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  sockets_.insert(s);
  return true;
}

void ExchangeRegistry::Leave(Socket* s) {
  std::lock_guard lock(mutex_);
  sockets_.erase(s);
}

void ExchangeRegistry::AbortAll() {
  std::lock_guard lock(mutex_);
  if (aborted_) return;
  aborted_ = true;
  // Both directions: a peer that has stopped sends no end of stream, so only
  // the shut-down read side wakes a receive that waits for it.
  for (Socket* s : sockets_) ::shutdown(s->GetFD(), SHUT_RDWR);
  LOG(GENERAL, INFO, "Aborted the exchanges in progress. count={}", sockets_.size());
}

bool ExchangeRegistry::Aborted() {
  std::lock_guard lock(mutex_);
  return aborted_;
}

ExchangeRegistry& ExchangeRegistry::Current() {
  static ExchangeRegistry default_registry;
  ExchangeRegistry* registry = installed.load();
  return registry ? *registry : default_registry;
}

void ExchangeRegistry::Install(ExchangeRegistry* registry) { installed.store(registry); }
