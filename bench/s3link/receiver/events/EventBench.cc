// S3 event notifications through the receiver and the agent's own event
// processing (S3HttpWorkProcessor): one-record Ceph notifications that
// match no bucket link, posted over kept-alive connections by 8 clients,
// with 1, 100 and 8000 links in the link loop's map. Each event takes the
// loop's snapshot and the links its match index leaves (here none: the
// links' bucket has another name), so the figure shows what the map's
// size still costs.
// Prints requests per second per map size, and each figure against the
// first one of the same run (the aim: at least 0.8 at 8000 links against
// 1 link).
//
// The links are subscribed to Ceph events of another bucket, whose
// configuration the S3 store holds. The receiver listens on the IPv6
// loopback on a free port, with the HTTP work queue of a default
// configuration (128 workers). No logger is installed.
//
//   lorm_s3link_receiver_events_bench [seconds per figure, default 3] [link counts, default 1 100 8000]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "s3/S3Store.h"
#include "s3link/ILinkWorkLoop.h"
#include "s3link/receiver/HttpConnWork.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"
#include "s3link/receiver/WebServer.h"

namespace event_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 128;
constexpr int kClients = 8;
constexpr uint32_t kBucketId = 1;

const std::string kBody =
    R"({"Records":[{"eventVersion":"2.1","eventSource":"ceph:s3","eventName":"ObjectCreated:Put",)"
    R"("s3":{"bucket":{"name":"alpha"},"object":{"key":"dir/obj-1","size":1024,"etag":"abc"}}}]})";
const std::string kRequest =
    "POST / HTTP/1.1\r\nHost: bench\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(kBody.size()) +
    "\r\n\r\n" + kBody;
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length:20\r\nConnection:keep-alive\r\n\r\nserver processed ok.";

// Holds its links as the agent's loop does: a snapshot (the map and its
// match index) made once per pass and handed out as it stands.
class Loop : public s3link::ILinkWorkLoop {
 public:
  void link_map(s3link::LinkMap& out) override { out = *link_map_view(); }
  std::shared_ptr<const s3link::LinkMap> link_map_view() override {
    std::shared_ptr<const s3link::LinkSnapshot> snapshot = link_snapshot();
    const s3link::LinkMap* links = &snapshot->links();
    return std::shared_ptr<const s3link::LinkMap>(std::move(snapshot), links);
  }
  std::shared_ptr<const s3link::LinkSnapshot> link_snapshot() override {
    std::shared_lock lock(mutex_);
    return links_;
  }
  std::shared_ptr<s3link::BucketLinkOps> link_ops() override { return nullptr; }
  void UpdateSubscribeStat(uint32_t, const s3link::SubscribeProgress&) override {}
  void SetLinks(uint32_t count) {
    s3link::LinkMap links;
    for (uint32_t id = 1; id <= count; ++id) {
      s3link::BucketLink& link = links[id];
      link.link_id = id;
      link.root_dir = "/links/l" + std::to_string(id);
      link.state = s3link::BucketLinkState::kImported;
      link.import_cfg.bucket_id = kBucketId;
      link.subscribe_cfg.subscribe_state = s3link::SubscribeConfig::kSubscribed;
      link.subscribe_cfg.server_type = static_cast<uint8_t>(s3link::S3ServerType::kCeph);
      link.subscribe_cfg.prefix = "dir/";
    }
    auto fresh = std::make_shared<const s3link::LinkSnapshot>(std::move(links));
    std::unique_lock lock(mutex_);
    links_.swap(fresh);
  }

 private:
  std::shared_mutex mutex_;
  std::shared_ptr<const s3link::LinkSnapshot> links_ = std::make_shared<const s3link::LinkSnapshot>();
};

int Connect(uint16_t port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request and its answer on `fd`; false when either failed.
bool Exchange(int fd) {
  if (send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size())) return false;
  std::string got;
  char buf[512];
  while (got.size() < kOk.size()) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got == kOk;
}

// Requests per second of kClients clients for `seconds`; -1 when an
// answer was not the expected one.
double Rate(uint16_t port, int seconds) {
  std::atomic<uint64_t> done{0};
  std::atomic<bool> failed{false};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      int fd = Connect(port);
      if (fd < 0) {
        failed = true;
        return;
      }
      while (Clock::now() < end) {
        if (!Exchange(fd)) {
          failed = true;
          break;
        }
        done.fetch_add(1);
      }
      close(fd);
    });
  }
  for (std::thread& client : clients) client.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return failed ? -1 : static_cast<double>(done.load()) / elapsed;
}

}  // namespace
}  // namespace event_bench

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  S3Store store;
  S3BucketCfg other;
  other.bucket_id = event_bench::kBucketId;
  other.bucket_name = "other";
  (void)store.AddS3BucketCfg(event_bench::kBucketId, other);
  auto loop = std::make_shared<event_bench::Loop>();
  // No cluster behind the events: no map to refresh, no stop, no project
  // over its inode quota, pauses no stop ends, no download of the S3
  // settings.
  WorkEnv works{.init_common = [] {},
                .stopping = [] { return false; },
                .inode_quota = DFS::NoQuotaCheck(),
                .clock = &RpcClock::NeverAborted()};
  auto env = std::make_shared<S3EventEnv>(S3EventEnv{.works = &works,
                                                     .s3_store = [&store] { return &store; },
                                                     .sync_s3_info = [] { return false; },
                                                     .loop = [loop] { return loop; },
                                                     .api_serving = [] { return true; }});

  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 1; i <= event_bench::kWorkers; i++) {
    workers.push_back(std::make_unique<Worker>("websrv" + std::to_string(i), queue, QueueWorkType_DIRECT));
    workers.back()->Start();
  }
  WebServerDeps deps;
  deps.queue = queue.get();
  deps.make_work = [env](HttpRequest request) {
    return std::make_unique<HttpConnWork>(std::move(request), std::make_shared<S3HttpWorkProcessor>(*env), env);
  };
  deps.platform.bind_address = "::1";
  deps.platform.tick.alarm = [](unsigned) {};
  auto server = std::make_unique<WebServer>(0, std::move(deps));
  server->Start();
  const auto deadline = event_bench::Clock::now() + std::chrono::seconds(10);
  while (server->BoundPort() == 0 && event_bench::Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  int rc = 0;
  double base = 0;
  std::printf("%-8s %14s %10s\n", "links", "requests/s", "vs first");
  std::vector<uint32_t> counts = {1, 100, 8000};
  if (argc > 2) counts.clear();
  for (int i = 2; i < argc; ++i) counts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  for (uint32_t count : counts) {
    loop->SetLinks(count);
    const double rate = server->BoundPort() != 0 ? event_bench::Rate(server->BoundPort(), seconds) : -1;
    if (rate < 0) {
      std::printf("%-8u %14s\n", count, "failed");
      rc = 1;
      continue;
    }
    if (base == 0) base = rate;
    std::printf("%-8u %14.0f %10.2f\n", count, rate, base > 0 ? rate / base : 0.0);
  }
  server->TerminateSelf();
  server->Join();
  for (auto& worker : workers) worker->TerminateAndWake();
  for (auto& worker : workers) worker->Join();
  return rc;
}
