// NicDetectorWork: one probe job of the NIC detector -- the pairs of one RDMA
// peer NIC, probed one after another, or one TCP pair. A work whose probe
// fails puts its pool back on the detector's watch list; last it leaves the
// detector's map of works in flight.
//
// Ownership: the queue, then the worker, owns the work. It holds shares of
// the detector's containers and mutex, so they outlive it; its share of the
// mutex is what tells the detector that the work is still alive. The pool
// stays valid while its node lives, which the detector ensures for nodes a
// store removed.
//
// Threading: processed by one worker; the shared containers only under the
// shared mutex, the peer NIC's marks only under the NIC's own mutex, never
// both at once.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "common/threading/Mutex.h"
#include "common/threading/Work.h"
#include "net/sock/NicAddress.h"

class NodeConnPool;

class NicDetectorWork : public Work {
 public:
  // `peer_nic` is an entry of `nic_list`; `local_nic` is the local end of a
  // TCP pair and null for an RDMA peer NIC, whose work probes every marked
  // local NIC itself.
  NicDetectorWork(std::shared_ptr<std::map<Work*, NodeConnPool*>> detecting_works,
                  std::shared_ptr<std::set<NodeConnPool*>> detect_pools, std::shared_ptr<Mutex> mutex,
                  NodeConnPool* pool, NicAddressListPtr nic_list, NicAddress* peer_nic, NicAddress* local_nic);
  // A work dropped unprocessed (its queue ended first) leaves the map too.
  ~NicDetectorWork() override;

  // The worker's buffers are the probe message's scratch space.
  void Process(char* in_buf, unsigned in_len, char* out_buf, unsigned out_len) override;

  NodeConnPool* pool() const { return pool_; }

 private:
  // True when every probe of the work resolved its mark.
  bool Probe(char* in_buf, unsigned in_len, char* out_buf, unsigned out_len);

  // Constant after construction.
  const std::shared_ptr<std::map<Work*, NodeConnPool*>> detecting_works_;
  const std::shared_ptr<std::set<NodeConnPool*>> detect_pools_;
  const std::shared_ptr<Mutex> mutex_;
  NodeConnPool* const pool_;
  // Keeps the peer entry alive should a node update replace the pool's list.
  const NicAddressListPtr nic_list_;
  NicAddress* const peer_nic_;
  NicAddress* const local_nic_;
};
