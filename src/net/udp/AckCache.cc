/*
 * Ties incoming acknowledgement ids to the senders awaiting them, through entries that point into
 * each sender's own maps. ReceivedAck holds the registry mutex during the whole move, so
 * UnregWaitAcks cannot return halfway through one.
 */
#include "net/udp/AckCache.h"

void AckCache::RegWaitAcks(WaitAckMap* waiting, WaitAckMap* received, WaitAckNotification* notification) {
  ScopedLock lock(mutex_);
  for (const auto& [key, ack] : *waiting) entries_.emplace(ack.id, Entry{ack.id, waiting, received, notification});
}

bool AckCache::WaitForAckCompletion(WaitAckMap* waiting, WaitAckNotification* notification, int timeout_ms) {
  UniqueLock lock(notification->mutex);
  // The result is read from the map, not from why the wait ended, so an acknowledgement arriving
  // right at the time-out still counts.
  if (!waiting->empty()) notification->cond.wait_for(lock.Native(), std::chrono::milliseconds(timeout_ms));
  return waiting->empty();
}

void AckCache::ReceivedAck(const std::string& id) {
  ScopedLock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  {
    ScopedLock notify_lock(entry.notification->mutex);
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
  // Needed even when the map is empty.
  ScopedLock lock(mutex_);
  for (const auto& [key, ack] : *waiting) entries_.erase(ack.id);
}

size_t AckCache::Size() {
  ScopedLock lock(mutex_);
  return entries_.size();
}
