// LocalNodeConnPool: the pool of the agent's own node. Instead of network
// connections it hands out the client end of an in-process stream whose far
// end a worker thread of its own serves (LocalConnWorker), so a request to
// the local node takes the ordinary request path and is answered in process.
// At most nr_conn_socks_pernode streams exist; idle ones are reused, oldest
// first; streams are never closed by age.
//
// A stream is given back exactly once, by ReleaseSocket or InvalidateSock; a
// second give-back, or one of a socket that is not a stream of this pool, is
// refused with an ERR line and changes no count.
//
// Ownership: the pool owns its workers and, through them, both ends of every
// stream, including those lent out; destroying the pool stops them all.
//
// Threading: any thread. mutex_ guards the worker list, both counts, every
// worker's idle flag and the worker counter; it is held while a worker is
// built and started, not while one is stopped, drained and joined.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "common/threading/Mutex.h"
#include "nodes/NodeConnPool.h"
#include "nodes/UnixConnWorker.h"

class LocalNodeConnPool : public NodeConnPool {
 public:
  // Builds the worker of a new stream from its id (the worker counter's new
  // value) and the caller's NIC list; the pool starts it.
  using WorkerFactory =
      std::function<std::unique_ptr<UnixConnWorker>(const std::string& id, const NicAddressList& local_nics)>;

  // The pool over `nics`, its streams served by `handler`, which outlives
  // the pool; the pool keeps `env`, which outlives it too.
  LocalNodeConnPool(Node& owner, NodeEnv& env, const NicAddressList& nics, LocalRequestHandler& handler);
  // The pool over `nics` whose workers `factory` builds.
  LocalNodeConnPool(Node& owner, NodeEnv& env, const NicAddressList& nics, WorkerFactory factory);
  // A named pool: its streams run through the unix-domain endpoint at the
  // path `name`, each served by a CacheConnWorker with `handler`. Its NIC
  // list is empty.
  LocalNodeConnPool(Node& owner, NodeEnv& env, const std::string& name, LocalRequestHandler& handler);
  ~LocalNodeConnPool() override;

  // The client end of an idle or new stream. Null only when `wait` is false
  // and the pool is full with nothing idle. Throws SocketConnectException
  // "Local connection attempt failed." ("Connection attempt to
  // localhost:<name> failed." in a named pool) when a worker cannot be built
  // or started; its slot is given back.
  Socket* AcquireSocket(const Node* announce, const NicAddressList& local_nics, bool wait) override;
  void ReleaseSocket(Socket* s) override;
  // Stops the stream's worker and closes both ends.
  void InvalidateSock(Socket* s) override;
  NicAddressList nic_list() override { return NicAddressList(local_nics_copy_); }

  int32_t avail_count();
  uint32_t estab_count();
  // The thread names of the workers, oldest first.
  std::list<std::string> WorkerNames();

 private:
  // Returns the slot of a stream whose worker could not be built or started
  // and throws SocketConnectException.
  [[noreturn]] void GiveUpNewStream(const char* why) REQUIRES(local_mutex_);
  // What the log lines name as the far end: "internal", or
  // "localhost:<name>" in a named pool.
  std::string Target() const;

  // Constant after construction.
  const NicAddressList local_nics_copy_;
  const std::string name_;
  const WorkerFactory factory_;
  // Null only where factory_ builds the workers.
  LocalRequestHandler* const handler_ = nullptr;

  Mutex local_mutex_;
  std::condition_variable local_cond_;
  std::list<std::unique_ptr<UnixConnWorker>> workers_ GUARDED_BY(local_mutex_);
  int32_t avail_ GUARDED_BY(local_mutex_) = 0;
  uint32_t estab_ GUARDED_BY(local_mutex_) = 0;
  int32_t worker_counter_ GUARDED_BY(local_mutex_) = 0;
};
