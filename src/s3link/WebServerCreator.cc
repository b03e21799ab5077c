/*
 * Wires a web server to a work queue it holds by raw pointer, so the queue must outlive the
 * server's use of it.
 */
#include "s3link/WebServerCreator.h"

#include "common/config/Config.h"

std::unique_ptr<WebServer> CreateWebServer(const Config& config, MultiWorkQueue& queue, WebServerPlatform platform) {
  WebServerDeps deps;
  deps.queue = &queue;
  deps.make_work = [](HttpRequest request) { return std::make_unique<HttpConnWork>(std::move(request)); };
  deps.platform = std::move(platform);
  return std::make_unique<WebServer>(config.websrv_port.Val(), std::move(deps));
}
