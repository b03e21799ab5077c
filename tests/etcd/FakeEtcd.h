// FakeEtcd: a gRPC server on an ephemeral loopback port that answers the
// Cluster.MemberList, Maintenance.Status and KV.Range calls from settings
// the test makes, for answers a real etcd will not give (a failing status,
// a failing member list, a leader no URI names, a URL configured twice, any
// gRPC code for a read). Its Watch answers a create request with one event
// for the watched key and then holds the stream open until the client ends
// it.
//
// Threading: set the answers before the client calls; gRPC's threads read
// them under a lock.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <mutex>
#include <string>

#include "etcd/proto/rpc.grpc.pb.h"

class FakeEtcd {
 public:
  FakeEtcd();
  ~FakeEtcd();

  // "127.0.0.1:<port>".
  const std::string& Endpoint() const { return endpoint_; }

  // Answers; a non-OK status is returned instead of the response.
  void SetMemberList(etcdserverpb::MemberListResponse response, grpc::Status status = grpc::Status::OK);
  void SetStatus(etcdserverpb::StatusResponse response, grpc::Status status = grpc::Status::OK);
  void SetRange(etcdserverpb::RangeResponse response, grpc::Status status = grpc::Status::OK);
  int status_calls() const;
  int range_calls() const;
  // Watch streams open now.
  int open_watches() const;

  // Stops serving (also done by the destructor); bounded.
  void Shutdown();

 private:
  class Service;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  std::string endpoint_;
};
