/*
 * Tunes a gRPC server builder before the server is built: the thread limit goes onto the caller's
 * quota, everything else onto the builder, which is then given that quota.
 */
#include "api/ApiServerOptions.h"

namespace {

constexpr int kCqTimeoutMs = 30000;
constexpr int kMaxPollers = 16;

struct ChannelArg {
  const char* name;
  int value;
};
constexpr ChannelArg kChannelArgs[] = {
    {"grpc.max_concurrent_streams", 400},          {"grpc.keepalive_time_ms", 60000},
    {"grpc.keepalive_timeout_ms", 60000},          {"grpc.http2.max_pings_without_data", 400},
    {"grpc.http2.min_time_between_pings_ms", 100}, {"grpc.http2.max_ping_strikes", 1000},
};

}  // namespace

void ApplyApiServerOptions(grpc::ServerBuilder& builder, grpc::ResourceQuota& quota) {
  // Of these 128 threads ApiCallBound keeps 2 * 16 = 32 free, so by default at most 96 calls wait
  // for their works.
  quota.SetMaxThreads(static_cast<int>(kApiRequestThreads));
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, static_cast<int>(kApiCompletionQueues));
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::CQ_TIMEOUT_MSEC, kCqTimeoutMs);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxPollers);
  for (const auto& arg : kChannelArgs) builder.AddChannelArgument(arg.name, arg.value);
  builder.SetResourceQuota(quota);
}
