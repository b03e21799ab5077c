/*
 * Lends out in-process streams, each tied to one worker in workers_, and starts a new worker only
 * when none is idle and the limit leaves room. estab_ counts the slots taken and avail_ the idle
 * workers among them, so every change of a worker's idle flag or of the list must change the
 * counts under the same lock. AcquireSocket takes a stream, and ReleaseSocket or InvalidateSock
 * ends the loan; both wake one waiting caller.
 */
#include "nodes/LocalNodeConnPool.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "nodes/LocalRequestHandler.h"
#include "nodes/Node.h"

namespace local_node_conn_pool {
namespace {
// The longest a waiting AcquireSocket sleeps before it looks at the counts again, even if no
// notification arrives.
constexpr auto kSlotWaitSlice = std::chrono::milliseconds(1000);
constexpr int kDrainMs = 1500;
}  // namespace
}  // namespace local_node_conn_pool

LocalNodeConnPool::LocalNodeConnPool(Node& owner, NodeEnv& env, const NicAddressList& nics,
                                     LocalRequestHandler& handler)
    : NodeConnPool(owner, env, nics), local_nics_copy_(nics), handler_(&handler) {}

LocalNodeConnPool::LocalNodeConnPool(Node& owner, NodeEnv& env, const NicAddressList& nics, WorkerFactory factory)
    : NodeConnPool(owner, env, nics), local_nics_copy_(nics), factory_(std::move(factory)) {}

LocalNodeConnPool::LocalNodeConnPool(Node& owner, NodeEnv& env, const std::string& name, LocalRequestHandler& handler)
    : NodeConnPool(owner, env, name), name_(name), handler_(&handler) {}

std::string LocalNodeConnPool::Target() const {
  return name_.empty() ? std::string("internal") : "localhost:" + name_;
}

// The ends are collected first because InvalidateSock takes local_mutex_ itself and erases from
// workers_, which would break a walk over the list.
LocalNodeConnPool::~LocalNodeConnPool() {
  std::vector<Socket*> ends;
  {
    ScopedLock lock(local_mutex_);
    for (auto& w : workers_) ends.push_back(w->client_endpoint());
  }
  if (!ends.empty()) LOG(GENERAL, DBG, "Closing connections. size={}", ends.size());
  for (Socket* end : ends) InvalidateSock(end);
}

Socket* LocalNodeConnPool::AcquireSocket(const Node* announce, const NicAddressList& local_nics, bool wait) {
  UniqueLock lock(local_mutex_);
  const uint32_t limit = env_.Settings().nr_conn_socks_pernode;
  for (;;) {
    // The count spares a walk over the list when nothing is idle. New workers are appended, so the
    // walk finds the oldest idle one first.
    if (avail_ != 0) {
      for (auto& w : workers_) {
        if (!w->idle) continue;
        w->idle = false;
        --avail_;
        return w->client_endpoint();
      }
    }
    if (estab_ < limit) break;
    if (!wait) return nullptr;
    local_cond_.wait_for(lock.Native(), local_node_conn_pool::kSlotWaitSlice);
  }

  // The slot is taken before the worker is built, and GiveUpNewStream returns it: with 2 streams
  // the count goes to 3, and back to 2 if the start fails.
  ++estab_;
  const std::string target = Target();
  LOG(GENERAL, DBG, "Establishing new stream connection. to={}", target);
  // A failed attempt uses up its number too, so a later worker never gets the same id.
  const std::string id = std::to_string(++worker_counter_);
  std::unique_ptr<UnixConnWorker> worker;
  try {
    if (factory_) {
      worker = factory_(id, local_nics);
    } else if (!name_.empty()) {
      worker = std::make_unique<CacheConnWorker>(env_.socket_settings(), id, name_, local_nics, *handler_);
    } else {
      worker = std::make_unique<LocalConnWorker>(env_.socket_settings(), id, local_nics, *handler_);
    }
    worker->StartThread();
  } catch (const ModuleInitException& e) {
    worker.reset();
    GiveUpNewStream(e.what());
  } catch (const std::system_error& e) {
    // The thread could not be created: the worker never ran, so the slot
    // goes back as for a worker that could not be built.
    worker.reset();
    GiveUpNewStream(e.what());
  }
  LOG(GENERAL, DBG, "Connected to node={}", target);
  // The new stream is lent out at once, so it is marked busy and avail_ stays as it is.
  worker->idle = false;
  // Read before the move below, which leaves worker null.
  Socket* client = worker->client_endpoint();
  workers_.push_back(std::move(worker));
  if (announce) SetPeerInfo(client, announce);
  return client;
}

// Called with local_mutex_ held; the throw leaves AcquireSocket, whose lock is then released by
// unwinding.
void LocalNodeConnPool::GiveUpNewStream(const char* why) {
  LOG(GENERAL, WARN, "Faild to connect. to={}, exception={}", Target(), why);
  --estab_;
  LOG(GENERAL, ERR, "Failed to attempt connection. Giving up");
  if (!name_.empty()) throw SocketConnectException("Connection attempt to localhost:" + name_ + " failed.");
  throw SocketConnectException("Local connection attempt failed.");
}

void LocalNodeConnPool::ReleaseSocket(Socket* s) {
  ScopedLock lock(local_mutex_);
  for (auto& w : workers_) {
    if (w->client_endpoint() != s) continue;
    if (w->idle) {
      // Counting it again would make the hand-out walk look for an idle
      // stream that is not there.
      LOG(GENERAL, ERR, "Tried to release a socket that is already idle in the pool");
      return;
    }
    ++avail_;
    w->idle = true;
    // One stream came free, so one waiter is enough.
    local_cond_.notify_one();
    return;
  }
  LOG(GENERAL, ERR, "Tried to release a socket that was not found in the pool");
}

// Works on idle and lent streams alike. Under the lock the worker leaves the list and its slot is
// freed; the slow stop then runs unlocked, so other callers are not held up by the drain. A
// replacement stream may therefore start while the old worker is still ending.
void LocalNodeConnPool::InvalidateSock(Socket* s) {
  std::unique_ptr<UnixConnWorker> worker;
  {
    ScopedLock lock(local_mutex_);
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if ((*it)->client_endpoint() != s) continue;
      worker = std::move(*it);
      workers_.erase(it);
      break;
    }
    if (!worker) {
      LOG(GENERAL, ERR, "Tried to remove a socket that was not found in the pool");
      return;
    }
    --estab_;
    // An idle stream is counted as available; it leaves that count too.
    if (worker->idle) --avail_;
    local_cond_.notify_one();
  }
  // The worker is told to stop before its stream is shut down, and joined only after that. The
  // local pointer keeps it, and with it the socket `s`, alive until the function returns.
  worker->TerminateSelf();
  try {
    s->ShutdownAndRecvDisconnect(local_node_conn_pool::kDrainMs);
    LOG(GENERAL, INFO, "Disconnected to node. peer={}", s->peer_name_);
  } catch (const SocketException& e) {
    LOG(GENERAL, ERR, "Exceptional disconnect. peer={}, err={}", s->peer_name_, e.what());
  }
  worker->Join();
}

int32_t LocalNodeConnPool::avail_count() {
  ScopedLock lock(local_mutex_);
  return avail_;
}

uint32_t LocalNodeConnPool::estab_count() {
  ScopedLock lock(local_mutex_);
  return estab_;
}

std::list<std::string> LocalNodeConnPool::WorkerNames() {
  ScopedLock lock(local_mutex_);
  std::list<std::string> names;
  for (auto& w : workers_) names.push_back(w->GetName());
  return names;
}
