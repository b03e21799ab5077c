/*
 * Answers both statistics calls on the calling thread through one helper, Answer. The two methods
 * differ only in the node type, which picks the store, and in the texts for success and for a
 * missing store. A refused request is answered before the store is looked up.
 */
#include "api/ClientStatsImpl.h"

#include <memory>
#include <string>

#include "api/HandOver.h"
#include "common/toolkit/LormErr.h"
#include "stats/StatsOperator.h"

namespace {

// Takes no server context, so neither the deadline nor a cancellation is looked at; nothing here
// waits for a work.
grpc::Status Answer(ApiEnv& env, NodeType type, const PaskAgent::ClientStatsRequest& request,
                    PaskAgent::ClientStatsResponse* response, const char* ok_text, const char* none_text) {
  if (RefusedIntoResult(request, response)) return grpc::Status::OK;
  const bool hide_internal_ips = request.hide_internal_ips();
  const bool return_zero_stats = request.return_zero_stats();
  const auto client_stats_type = static_cast<ClientStatsType>(request.client_stats_type());
  const std::string cidr = request.cidr();
  // The operator itself may be null, and it may have no store for `type`; both end in the same
  // error answer below.
  StatsOperator* stats_operator = env.getClientStatsOperator();
  // Shared with the requestor: the store lives until the answer is filled.
  std::shared_ptr<ClientStats> stats = stats_operator ? stats_operator->GetStats(type) : nullptr;
  // A store that has published nothing yet answers success with no
  // entries: tools polling an idle cluster tell it from a missing store.
  if (stats) {
    stats->AddStatsToGrpc(response, hide_internal_ips, return_zero_stats, cidr, client_stats_type);
    response->mutable_result()->set_error_code(0);
    response->mutable_result()->set_result(ok_text);
  } else {
    response->mutable_result()->set_error_code(LormErr_InternalError);
    response->mutable_result()->set_result(none_text);
  }
  // The missing store is told by the result code, because a non-OK status would reach the client
  // without the response message.
  return grpc::Status::OK;
}

}  // namespace

grpc::Status ClientStatsImpl::MdsStats(grpc::ServerContext*, const PaskAgent::ClientStatsRequest* request,
                                       PaskAgent::ClientStatsResponse* response) {
  return Answer(env_, NODETYPE_Meta, *request, response, "Client mds stats successfully", "No mds stats found");
}

grpc::Status ClientStatsImpl::OssStats(grpc::ServerContext*, const PaskAgent::ClientStatsRequest* request,
                                       PaskAgent::ClientStatsResponse* response) {
  return Answer(env_, NODETYPE_Storage, *request, response, "Client oss stats successfully", "No oss stats found");
}
