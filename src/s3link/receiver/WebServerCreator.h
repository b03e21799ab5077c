// The HTTP receiver of S3 event notifications as the application runs it:
// on `websrv_port`, every complete request handed to the HTTP work queue as
// an HttpConnWork with an S3HttpWorkProcessor of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "s3link/receiver/S3HttpWorkProcessor.h"
#include "s3link/receiver/WebServer.h"

class Config;
class MultiWorkQueue;

// `queue` must outlive the server; `env` is kept by every work made.
// `open_files` is the process's open-files soft limit (0: not known), from
// which the connections the receiver keeps are bounded (ConnLimitsFor).
std::unique_ptr<WebServer> CreateWebServer(const Config& config, MultiWorkQueue& queue, WebServerPlatform platform,
                                           std::shared_ptr<const S3EventEnv> env, uint64_t open_files);
