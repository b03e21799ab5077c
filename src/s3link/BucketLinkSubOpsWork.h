// BucketLinkSubOpsWork: subscribes a link to the event notifications of its
// bucket, or ends the subscription. Only the subscription part of a fresh
// record goes to the master: the server type (the API's numbering mapped
// to the event sources the receiver tells apart) and the subscribed
// prefix, which must lie inside the link's import prefix (an empty one
// takes it). The subscription then waits at the master for the bucket's
// test notification, which the event receiver confirms.
//
// Link id 0 and, for a subscription, a server type without a source are
// refused before the master is asked anything. Unsubscribing asks the
// master directly. Any sub_op other than UNSUBSCRIBE subscribes.
// sub_without_test is carried and not consulted: the request always asks
// for the test notification.
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class BucketLinkSubOpsWork : public LinkWork {
 public:
  static constexpr int32_t kUnsubscribe = 1;

  // The fields of `request` are copied; an absent sub_config reads as its
  // defaults.
  BucketLinkSubOpsWork(PaskAgent::BucketLinkSubscribeOpsResponse* response, SynchronizedCounter* counter,
                       const WorkEnv& env, const PaskAgent::BucketLinkSubscribeOpsRequest& request);

  // The event source a subscription records for an API server type; none
  // for UNSET, TQSX and values outside the API's.
  static std::optional<uint8_t> RecordServerType(int32_t s3_type);

  void BucketLinkSubOp(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { BucketLinkSubOp(ops); }

  const uint32_t link_id_;
  const int32_t sub_op_;
  const int32_t s3_type_;
  const std::string prefix_;
  const bool sub_without_test_;
};

}  // namespace s3link
