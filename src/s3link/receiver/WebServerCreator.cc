/*
 * Gathers the queue, work factory, platform and connection bounds into one WebServerDeps, then
 * moves it into the server.
 */
#include "s3link/receiver/WebServerCreator.h"

#include "common/config/Config.h"

std::unique_ptr<WebServer> CreateWebServer(const Config& config, MultiWorkQueue& queue, WebServerPlatform platform,
                                           std::shared_ptr<const S3EventEnv> env, uint64_t open_files) {
  WebServerDeps deps;
  deps.queue = &queue;
  deps.make_work = [env = std::move(env)](HttpRequest request) {
    auto processor = std::make_shared<S3HttpWorkProcessor>(*env);
    // Not moved: the lambda needs env again for the next request.
    return std::make_unique<HttpConnWork>(std::move(request), std::move(processor), env);
  };
  deps.platform = std::move(platform);
  // max_fd keeps its default here, so the bounds match the server's slot count.
  deps.bounds = ConnLimitsFor(open_files, deps.max_fd);
  return std::make_unique<WebServer>(config.websrv_port.Val(), std::move(deps));
}
