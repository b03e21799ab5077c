// CreateChannelWork: one of the three work items of a parallel leader
// search. It tries the endpoints at the positions that fall to its index,
// learns the member ids and the leader from the first member that answers,
// publishes the leader's endpoints to the other items and offers what it
// found to the shared record; then it increments the counter Init waits on.
//
// Threading: runs on a worker of the control queue while Init holds the
// client's lock exclusively, so it uses only the client's calls that take
// no lock. The record and the counter are shared with Init and the other
// items; an item that runs after Init gave up leaves the client alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "etcd/Client.h"
#include "etcd/SynchronizedCreateChan.h"

namespace etcd {

class CreateChannelWork : public Work {
 public:
  CreateChannelWork(uint64_t index, Client* client, std::shared_ptr<SynchronizedCreateChan> record,
                    std::shared_ptr<SynchronizedCounter> counter);
  ~CreateChannelWork() override = default;

  // Runs Connect (the buffers are not used), then increments the counter.
  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;
  // The search of this item.
  void Connect();

  // The record's endpoints at positions whose number modulo the item count
  // is `index_`, in ascending text order.
  std::set<std::string> OwnEndpoints() const;

 private:
  // Walks the leader endpoints that fall to this item until the record
  // holds a channel to the leader.
  void LeaderPhase(const std::set<std::string>& leader_endpoints);

  // Constant after construction.
  const uint64_t index_;
  Client* const client_;
  const std::shared_ptr<SynchronizedCreateChan> record_;
  const std::shared_ptr<SynchronizedCounter> counter_;
};

}  // namespace etcd
