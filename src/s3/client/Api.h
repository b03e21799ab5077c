// InitAPI and ShutdownAPI: the process-wide start and stop of the S3
// client: libcurl's global set-up and clean-up.
//
// InitAPI belongs before any client is used and ShutdownAPI after the last
// one is gone, once each per process (the application calls them). A
// transport used without InitAPI still sets libcurl up itself, once, and
// keeps it for the process.
//
// Threading: call InitAPI and ShutdownAPI from one thread, with no request
// running; a second InitAPI before ShutdownAPI, and a ShutdownAPI without
// InitAPI, do nothing.
#pragma once

#include <string>

namespace aws {

struct SDKOptions {
  struct LoggingOptions {
    // The client writes no log of its own beyond the agent's log lines;
    // these keep the defaults callers pass on.
    int log_level = 0;
    std::string default_log_prefix = "aws_sdk_";
  };
  LoggingOptions logging_options;
};

// A set-up that fails leaves nothing started; every request then fails
// with that reason (see EnsureCurlReady).
void InitAPI(const SDKOptions& options);
void ShutdownAPI(const SDKOptions& options);

// For the transport: sets libcurl up once when InitAPI has not; false with
// `why` when that fails.
[[nodiscard]] bool EnsureCurlReady(std::string& why);

}  // namespace aws
