#include "net/udp/AckCache.h"

void AckCache::RegWaitAcks(WaitAckMap* waiting, WaitAckMap* received, WaitAckNotification* notification) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, ack] : *waiting) entries_.emplace(ack.id, Entry{ack.id, waiting, received, notification});
}

bool AckCache::WaitForAckCompletion(WaitAckMap* waiting, WaitAckNotification* notification, int timeout_ms) {
  std::unique_lock<std::mutex> lock(notification->mutex);
  if (!waiting->empty()) notification->cond.wait_for(lock, std::chrono::milliseconds(timeout_ms));
  return waiting->empty();
}

void AckCache::ReceivedAck(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  {
    std::lock_guard<std::mutex> notify_lock(entry.notification->mutex);
    auto waiting = entry.waiting->find(id);
    if (waiting != entry.waiting->end()) {
      (*entry.received)[waiting->first] = waiting->second;
      entry.waiting->erase(waiting);
      if (entry.waiting->empty()) entry.notification->cond.notify_all();
    }
  }
  entries_.erase(it);
}

void AckCache::UnregWaitAcks(WaitAckMap* waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, ack] : *waiting) entries_.erase(ack.id);
}

size_t AckCache::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
