/*
 * Handles a request to subscribe a bucket link to the events of its S3 server or to end that
 * subscription. The constructor takes the request apart, RefusedWithMaster rejects what cannot be
 * served, and BucketLinkSubOp passes a fresh record to the link operations. Any operation other
 * than kUnsubscribe is treated as a subscription. A subscription first looks up the link, because
 * its prefix has to stay within the link's import prefix. Each way out of BucketLinkSubOp leaves a
 * result for the response.
 */
#include "s3link/BucketLinkSubOpsWork.h"

#include <map>

#include <fmt/format.h>

#include "common/toolkit/Log.h"

namespace s3link {

namespace {

constexpr char kSubscribeWrongType[] = "Failed to subscribe for server is set wrong type";

}  // namespace

// The result is written into the response through the pointer given to the base class, so the
// response has to outlive this work.
BucketLinkSubOpsWork::BucketLinkSubOpsWork(PaskAgent::BucketLinkSubscribeOpsResponse* response,
                                           SynchronizedCounter* counter, const WorkEnv& env,
                                           const PaskAgent::BucketLinkSubscribeOpsRequest& request)
    : LinkWork(response->mutable_result(), counter, env,
               {"Failed to reference master mgr.", "Failed to opreate bucket link subscription.",
                "Failed to opreate bucket link subscription."}),
      link_id_(request.link_id()),
      sub_op_(static_cast<int32_t>(request.sub_op())),
      s3_type_(static_cast<int32_t>(request.sub_config().s3_type())),
      prefix_(request.sub_config().prefix()),
      sub_without_test_(request.sub_config().sub_without_test()) {}

// Translates the type number of the request into the one kept in the record. The two differ for
// type 4, which is recorded as 5, so a plain cast would store the wrong server.
std::optional<uint8_t> BucketLinkSubOpsWork::RecordServerType(int32_t s3_type) {
  switch (s3_type) {
    case 1:  // ALI
    case 2:  // BAIDU
    case 3:  // CEPH
      return static_cast<uint8_t>(s3_type);
    case 4:  // VURURARUDI
      return 5;
    default:  // UNSET, TQSX and anything else post no events the receiver knows
      return std::nullopt;
  }
}

void BucketLinkSubOpsWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request bucket link sub op, link={}", link_id_);
}

// Returns true once it has set a failure result; the caller must then return without setting
// another.
bool BucketLinkSubOpsWork::RefusedWithMaster() {
  if (link_id_ == 0) {
    FailS3(LormErr_InvalidArgument, "Failed to opreate subscribe, link_id must be specified",
           LogSite::Named("BucketLinkSubOp"));
    return true;
  }
  // An unsubscribe needs no server type, as its record carries only the link id.
  if (sub_op_ != kUnsubscribe && !RecordServerType(s3_type_)) {
    FailS3(LormErr_InvalidArgument, kSubscribeWrongType,
           fmt::format("Failed to subscribe for server is set wrong type link={}", link_id_),
           LogSite::Named("BucketLinkSubOp"));
    return true;
  }
  return false;
}

void BucketLinkSubOpsWork::BucketLinkSubOp(BucketLinkOps& ops) {
  if (RefusedWithMaster()) return;
  // A fresh record: only its subscription part is read by the master.
  BucketLink record;
  record.link_id = link_id_;
  if (sub_op_ == kUnsubscribe) {
    const LormErr err = ops.UnSubscribeLink(record);
    if (err != LormErr_OK) {
      SetResult(err, "Failed to unsubscribe");
      return;
    }
    SetResult(LormErr_OK, fmt::format("Unsubscribe successfully link id={}", link_id_));
    return;
  }
  // The dereference relies on RefusedWithMaster having turned away types without a translation.
  record.subscribe_cfg.server_type = *RecordServerType(s3_type_);
  std::map<unsigned int, BucketLink> links;
  LormErr err = ops.ListLinks(links, link_id_);
  if (err != LormErr_OK) {
    FailS3(err, "Failed to subscribe",
           fmt::format("Failed to list bucketlinks before subscribe err={}", LormErrToStr(err)));
    return;
  }
  // A successful listing does not prove that the link exists, so the map is searched as well.
  auto listed = links.find(link_id_);
  if (listed == links.end()) {
    FailS3(LormErr_InvalidArgument, "Failed to subscribe, link does not exist",
           fmt::format("Failed to subscribe, can't find link_id={}", link_id_));
    return;
  }
  // Events outside the import prefix would name objects the link never
  // imported.
  const std::string& import_prefix = listed->second.import_cfg.prefix;
  // With import prefix "logs/", an empty request prefix becomes "logs/", "logs/app/" is taken as
  // it is, and "data/" is refused. A link without an import prefix accepts any prefix.
  if (prefix_.empty()) {
    record.subscribe_cfg.prefix = import_prefix;
  } else if (!import_prefix.empty() && !prefix_.starts_with(import_prefix)) {
    LOG(GENERAL, WARN, "Prefix must start with import prefix");
    SetResult(LormErr_InvalidArgument, fmt::format("Failed to subscribe, invalid prefix={}", prefix_));
    return;
  } else {
    record.subscribe_cfg.prefix = prefix_;
  }
  err = ops.SubscribeLink(record, false);
  if (err != LormErr_OK) {
    FailS3(err, "Failed to subscribe, link does not exist",
           fmt::format("Failed to subscribe link={} err={}", link_id_, LormErrToStr(err)));
    return;
  }
  LOG(S3, INFO, "Bucket link subscribe successfully link={}", link_id_);
  SetResult(LormErr_OK, "Bucket link subscribe successfully");
}

}  // namespace s3link
