/*
 * Runs one item's share of a parallel search for the etcd leader. Process enters the shared
 * record, and Connect walks the item's own endpoints, asking each reachable one for the member
 * list and the leader's id. Once an item can match that id to configured URIs, it publishes the
 * leader's endpoints through the record; items that see them stop probing and divide those
 * endpoints among themselves in LeaderPhase.
 */
#include "etcd/CreateChannelWork.h"

#include <utility>
#include <vector>

#include "common/toolkit/Log.h"

namespace etcd {

CreateChannelWork::CreateChannelWork(uint64_t index, Client* client, std::shared_ptr<SynchronizedCreateChan> record,
                                     std::shared_ptr<SynchronizedCounter> counter)
    : index_(index), client_(client), record_(std::move(record)), counter_(std::move(counter)) {}

void CreateChannelWork::Process(char* /*bufIn*/, unsigned /*bufInLen*/, char* /*bufOut*/, unsigned /*bufOutLen*/) {
  if (record_->Enter()) {
    Connect();
    record_->Leave();
  }
  // Counted even when Enter refuses the item, so the counter covers items that did no work.
  counter_->IncCount();
}

std::set<std::string> CreateChannelWork::OwnEndpoints() const {
  std::set<std::string> own;
  const auto& endpoints = record_->cluster_info().endpoints;
  // With a work count of 3 and five endpoints, item 0 takes indexes 0 and 3, item 1 takes 1 and 4,
  // item 2 takes 2.
  for (size_t i = 0; i < endpoints.size(); ++i)
    if (i % record_->work_count() == index_) own.insert(endpoints[i]);
  return own;
}

void CreateChannelWork::Connect() {
  std::set<std::string> own = OwnEndpoints();
  if (own.empty()) return;
  const auto& raw_uris = record_->cluster_info().raw_uris;
  std::map<uint64_t, std::set<std::string>> members;
  bool ids_done = false;
  std::set<std::string> leader_copy;
  for (const auto& e : own) {
    leader_copy = record_->leader_endpoints();
    if (!leader_copy.empty()) break;

    std::shared_ptr<grpc::Channel> ch;
    std::set<std::string> devices;
    client_->GetDevices(e, &devices);
    if (devices.empty()) {
      ch = client_->DefConnect(e);
    } else {
      for (const auto& device : devices) {
        ch = client_->Connect(e, device);
        if (ch) break;
        // Another item found the leader meanwhile: its endpoints are worth
        // more than this endpoint's remaining devices.
        leader_copy = record_->leader_endpoints();
        if (!leader_copy.empty()) break;
      }
    }
    if (!ch) continue;

    record_->KeepFirst(ch, e);

    if (!ids_done) {
      auto cluster = etcdserverpb::Cluster::NewStub(ch);
      etcdserverpb::MemberListResponse list;
      Status status = client_->MemberListMultiWork(&list, cluster.get());
      if (!status.ok()) {
        LOG(ETCD, WARN, "etcd member={} list err={}", e, status.ToString());
        // ids_done stays false here, so the next endpoint is asked for the member list again.
        continue;
      }
      for (const auto& member : list.members()) {
        for (const auto& url : member.clienturls()) {
          for (const auto& raw : raw_uris) {
            if (url != raw) continue;
            size_t sep = url.find("://");
            std::string text = sep == std::string::npos ? url : url.substr(sep + 3);
            if (!text.empty()) members[member.id()].insert(text);
          }
        }
      }
    }

    auto maintenance = etcdserverpb::Maintenance::NewStub(ch);
    etcdserverpb::StatusResponse cluster_status;
    Status status = client_->StatusClusterMultiWork(&cluster_status, maintenance.get());
    if (!status.ok()) {
      LOG(ETCD, WARN, "etcd member={} status err={}", e, status.ToString());
      ids_done = true;
      continue;
    }
    LOG(ETCD, INFO, "Got etcd leader id={}", cluster_status.leader());
    auto leader = members.find(cluster_status.leader());
    if (leader == members.end()) {
      LOG(ETCD, INFO, "Failed to found leader etcd member={} and try next member", e);
      ids_done = true;
      continue;
    }
    record_->PublishLeaderEndpoints(leader->second);
    // This endpoint belongs to the leader, so its open channel serves and the leader phase is
    // skipped.
    if (leader->second.count(e) != 0) {
      LOG(ETCD, INFO, "Found leader {}", e);
      record_->set_chan_ptr(ch, true, e, true);
      return;
    }
    record_->set_chan_ptr(ch, false, e, true);
    ids_done = true;
  }
  LeaderPhase(leader_copy);
}

void CreateChannelWork::LeaderPhase(const std::set<std::string>& leader_endpoints) {
  uint64_t position = 0;
  for (const auto& le : leader_endpoints) {
    // The position advances for skipped endpoints too; as all items walk the same sorted set,
    // equal sets give each endpoint to exactly one item.
    if (position++ % record_->work_count() != index_) continue;
    if (record_->leader()) return;
    auto ch = client_->Connect(le);
    if (!ch) continue;
    LOG(ETCD, INFO, "Found leader {}", le);
    record_->TakeLeader(std::move(ch), le);
  }
}

}  // namespace etcd
