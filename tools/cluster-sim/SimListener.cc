#include "cluster-sim/SimListener.h"

#include <netinet/in.h>
#include <poll.h>

#include "cluster-sim/ClusterSim.h"
#include "common/toolkit/Log.h"

namespace sim {

namespace {
uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}
}  // namespace

bool StopAndJoin(Thread& thread, int join_ms) {
  thread.TerminateSelf();
  if (thread.TimedJoin(join_ms)) return true;
  LOG(GENERAL, WARN, "Thread slow to stop name={} waited_ms={}", thread.GetName(), join_ms);
  thread.Join();
  return false;
}

SimListener::SimListener(ClusterSim& cluster, SimRole role, uint16_t port, int join_ms, const IpAddr& address)
    : Thread(std::string("SimListen-") + SimRoleToStr(role)),
      cluster_(cluster),
      role_(role),
      join_ms_(join_ms),
      listen_sock_(AF_INET, SOCK_STREAM, 0, {}) {
  listen_sock_.SetSoReuseAddr(true);
  listen_sock_.Bind(address, port);
  listen_sock_.Listen();
  port_ = BoundPort(listen_sock_.GetFD());
}

SimListener::~SimListener() = default;

void SimListener::Run() {
  while (!IsTerminating()) {
    Reap();
    const bool silent = silent_.load();
    if (!silent) held_.clear();
    pollfd pfd{listen_sock_.GetFD(), POLLIN, 0};
    int n = poll(&pfd, 1, kPollMs);
    if (n <= 0 || !(pfd.revents & POLLIN)) continue;
    try {
      std::unique_ptr<Socket> accepted = listen_sock_.Accept(nullptr, nullptr);
      if (silent) {
        held_.push_back(std::move(accepted));
        continue;
      }
      std::unique_ptr<StandardSocket> sock(static_cast<StandardSocket*>(accepted.release()));
      auto conn = std::make_unique<SimConnection>(cluster_, role_, port_, cluster_.NextConnId(), std::move(sock));
      conn->Start();
      conns_.push_back(std::move(conn));
    } catch (const SocketException& e) {
      LOG(COMMUNICATION, WARN, "Sim accept failed role={} err='{}'", SimRoleToStr(role_), e.what());
    }
  }
  held_.clear();
  StopConnections();
}

void SimListener::Reap() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if ((*it)->Finished()) {
      (*it)->Join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void SimListener::StopConnections() {
  for (auto& conn : conns_) conn->TerminateSelf();
  for (auto& conn : conns_)
    if (!StopAndJoin(*conn, join_ms_)) joined_in_time_ = false;
  conns_.clear();
}

}  // namespace sim
