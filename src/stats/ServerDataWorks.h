// RequestMetaDataWork and RequestStorageDataWork: one poll of one metadata
// or storage server for its figures and load samples (RequestMdsDataMsg /
// RequestOssDataMsg), then for the samples of each client network
// (GetHighResStatsMsg); the result goes to the node store as a freshly built
// node, which the store merges into the one it holds. Queued by
// DataRequestorIOStats on the main work queue, run by its workers.
//
// An answer that names another numeric node id than the polled node's is
// refused with a WARN and the store keeps the node as it was: a misbehaving
// server must not overwrite or add another node.
//
// A work holds its node's slot in the requestor's in-flight set from its
// creation to its destruction, so that a server that does not answer holds
// one work at a time, not one per pass.
//
// Threading: a work runs on one worker thread; the node store and the nodes
// lock themselves; the in-flight set is locked by its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/threading/Work.h"
#include "net/messages/stats/ServerStatsMsgs.h"
#include "nodes/NodeStoreStatsEx.h"

// The nodes (type, numeric id) whose poll is under way.
class InFlightPolls {
 public:
  // True, and the node entered, when no poll of it is under way.
  bool TryEnter(uint32_t type, uint32_t id) {
    ScopedLock lock(mutex_);
    return ids_.emplace(type, id).second;
  }
  void Leave(uint32_t type, uint32_t id) {
    ScopedLock lock(mutex_);
    ids_.erase({type, id});
  }

 private:
  Mutex mutex_;
  std::set<std::pair<uint32_t, uint32_t>> ids_ GUARDED_BY(mutex_);
};

template <typename NodeEx, typename Store, typename ReqMsg, typename RespMsg>
class ServerDataWork : public Work {
 public:
  ServerDataWork(std::shared_ptr<NodeEx> node, std::vector<std::string> cidrs, Store* store,
                 std::shared_ptr<InFlightPolls> in_flight)
      : node_(std::move(node)), cidrs_(std::move(cidrs)), store_(store), in_flight_(std::move(in_flight)) {}
  ~ServerDataWork() override {
    if (in_flight_) in_flight_->Leave(RespMsg::kType, node_->num_id);
  }

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

 protected:
  // The texts and the figures that differ between the two kinds.
  virtual const char* ProcessText() const = 0;
  virtual const char* DownText() const = 0;
  virtual ServerReport Figures(const RespMsg& resp) const = 0;

 private:
  const std::shared_ptr<NodeEx> node_;
  const std::vector<std::string> cidrs_;
  Store* const store_;
  const std::shared_ptr<InFlightPolls> in_flight_;
};

class RequestMetaDataWork
    : public ServerDataWork<MetaNodeEx, NodeStoreMetaEx, RequestMdsDataMsg, RequestMetaDataRespMsg> {
 public:
  using ServerDataWork::ServerDataWork;

 protected:
  const char* ProcessText() const override { return "RequestMetaDataWork process"; }
  const char* DownText() const override { return "Skip requesting metadata from down node. node_name_with_type={}"; }
  ServerReport Figures(const RequestMetaDataRespMsg& resp) const override;
};

class RequestStorageDataWork
    : public ServerDataWork<StorageNodeEx, NodeStoreStorageEx, RequestOssDataMsg, RequestStorageDataRespMsg> {
 public:
  using ServerDataWork::ServerDataWork;

 protected:
  const char* ProcessText() const override { return "RequestStorageDataWork process"; }
  const char* DownText() const override { return "Skip requesting oss data from down node. node_name_with_type={}"; }
  ServerReport Figures(const RequestStorageDataRespMsg& resp) const override;
};
