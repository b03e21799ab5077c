/*
 * Probes marked NIC pairs on a worker thread and reports back through containers shared with the
 * detector. The pair or pairs are tried first without the shared lock; then a failure puts the
 * pool back on watch and the work leaves the map.
 */
#include "nodes/NicDetectorWork.h"

#include <utility>
#include <vector>

#include "nodes/NodeConnPool.h"

NicDetectorWork::NicDetectorWork(std::shared_ptr<std::map<Work*, NodeConnPool*>> detecting_works,
                                 std::shared_ptr<std::set<NodeConnPool*>> detect_pools,
                                 std::shared_ptr<Mutex> mutex, NodeConnPool* pool, NicAddressListPtr nic_list,
                                 NicAddress* peer_nic, NicAddress* local_nic)
    : detecting_works_(std::move(detecting_works)),
      detect_pools_(std::move(detect_pools)),
      mutex_(std::move(mutex)),
      pool_(pool),
      nic_list_(std::move(nic_list)),
      peer_nic_(peer_nic),
      local_nic_(local_nic) {}

// Erasing again after Process does nothing. The guard ends with this body, before the work's share
// of the mutex is dropped.
NicDetectorWork::~NicDetectorWork() {
  ScopedLock lock(*mutex_);
  detecting_works_->erase(this);
}

bool NicDetectorWork::Probe(char* in_buf, unsigned in_len, char* out_buf, unsigned out_len) {
  if (peer_nic_->type == NICADDRTYPE_STANDARD) {
    return pool_->CheckPair(nic_list_, *peer_nic_, local_nic_, in_buf, in_len, out_buf, out_len);
  }
  if (peer_nic_->type != NICADDRTYPE_RDMA) return true;
  // Read when the work runs, not when it was queued, so marks set or cleared in between count. The
  // copy lets CheckPair run without the NIC mutex.
  std::vector<NicAddress*> locals;
  {
    ScopedLock guard(peer_nic_->mutex);
    // The keys are entries of the application's local NIC list, which lives
    // as long as the application.
    for (const auto& [local, since] : peer_nic_->unreachable) locals.push_back(const_cast<NicAddress*>(local));
  }
  bool ok = true;
  for (NicAddress* local : locals) {
    if (!pool_->CheckPair(nic_list_, *peer_nic_, local, in_buf, in_len, out_buf, out_len)) ok = false;
  }
  return ok;
}

void NicDetectorWork::Process(char* in_buf, unsigned in_len, char* out_buf, unsigned out_len) {
  // Probed before mutex_ is taken, as pools lock themselves first and mutex_ second.
  const bool ok = Probe(in_buf, in_len, out_buf, out_len);
  ScopedLock lock(*mutex_);
  // A pair still failing keeps its pool watched for the next period.
  if (!ok) detect_pools_->insert(pool_);
  detecting_works_->erase(this);
}
