/*
 * Checks the requested level and applies it to the process-wide logger directly on the request
 * thread, reporting the outcome in the response's result.
 */
#include "api/SetLogLevelImpl.h"

#include "common/toolkit/Log.h"
#include "common/toolkit/Logger.h"
#include "common/toolkit/LormErr.h"

grpc::Status SetLogLevelImpl::SetLogLevel(grpc::ServerContext*, const PaskAgent::SetLogLevelRequest* request,
                                          PaskAgent::SetLogLevelResponse* response) {
  LOG(GENERAL, INFO, "Incoming rpc request set log level");
  auto* res = response->mutable_result();
  int32_t level = static_cast<int32_t>(request->log_level());
  // The range is tested before the logger is touched: 5 passes, while 6 or -1 leaves the current
  // levels as they are.
  if (level < 0 || level > 5) {
    LOG(GENERAL, WARN, "Invalid log level");
    res->set_error_code(LormErr_InvalidArgument);
    res->set_result("Failed to set for invalid log level.");
    return grpc::Status::OK;
  }
  if (Logger* logger = Logger::logger_.get()) logger->SetAllLogLevels(level);
  LOG(GENERAL, INFO, "Set agent log level successfully level={}", level);
  res->set_error_code(LormErr_OK);
  res->set_result("Set agent log level successfully.");
  return grpc::Status::OK;
}
