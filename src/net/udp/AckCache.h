// AckCache: the process-wide registry of acknowledgement ids that senders
// wait for. A sender keeps its waiting map, received map and notification on
// its own stack, registers the ids, sends, waits, and unregisters what is
// left before it returns; the receiver of an acknowledgement reports its id
// with ReceivedAck, which moves it from waiting to received and wakes the
// sender once nothing is left.
//
// Threading: every operation may run on any thread. Lock order: the registry
// mutex, then a notification's mutex (ReceivedAck); senders take a
// notification's mutex without the registry mutex, never the reverse.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <string>

#include "common/threading/Mutex.h"

class Node;

// One awaited acknowledgement.
struct WaitAck {
  std::string id;
  // The node it was sent to; not owned.
  Node* node = nullptr;
};

using WaitAckMap = std::map<std::string, WaitAck>;

// Guards a sender's two maps; signalled when its waiting map becomes empty.
struct WaitAckNotification {
  Mutex mutex;
  std::condition_variable cond;
};

class AckCache {
 public:
  // Registers every id of `waiting`; an id already registered keeps its entry.
  void RegWaitAcks(WaitAckMap* waiting, WaitAckMap* received, WaitAckNotification* notification);
  // Waits once, at most `timeout_ms` on the monotonic clock, unless `waiting`
  // is already empty. True when it is empty on return.
  bool WaitForAckCompletion(WaitAckMap* waiting, WaitAckNotification* notification, int timeout_ms);
  // Moves `id` from its sender's waiting map to its received map and drops
  // its registration; an unknown id is ignored.
  void ReceivedAck(const std::string& id);
  // Drops the registration of every id still in `waiting`.
  void UnregWaitAcks(WaitAckMap* waiting);

  // Number of registered ids.
  size_t Size();

 private:
  struct Entry {
    std::string id;
    WaitAckMap* waiting;
    WaitAckMap* received;
    WaitAckNotification* notification;
  };

  Mutex mutex_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};
