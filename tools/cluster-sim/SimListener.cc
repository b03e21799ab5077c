/*
 * Opens a listening TCP or RDMA socket and runs the loop that turns each accepted connection into
 * a SimConnection with its own thread. The constructor binds, so the port is known before the
 * thread starts; Run then polls, accepts and reaps until told to terminate, and joins the
 * remaining connections before it returns. conns_ and held_ are touched by that thread alone and
 * need no lock, while SetSilent reaches it through an atomic flag.
 */
#include "cluster-sim/SimListener.h"

#include <poll.h>

#include <netinet/in.h>

#include "cluster-sim/ClusterSim.h"
#include "common/toolkit/Log.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/StandardSocket.h"

namespace sim {

namespace {
uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// The stand-in cluster runs outside every application: its sockets, and the
// ones they accept, keep the built-in settings.
std::unique_ptr<Socket> ListenOn(SimTransport transport, const IpAddr& address, uint16_t port, uint16_t* bound) {
  if (transport == SimTransport::kRdma) {
    auto sock = std::make_unique<RDMASocketImpl>(RdmaSettings::BuiltIn(), NicAddressList{});
    sock->BindToAddr(INADDR_ANY, port);
    sock->Listen();
    // With port 0 the number is chosen at the bind, so it is read back from the socket; without a
    // local address the requested port is reported.
    const sockaddr* local = sock->GetLocalAddr();
    *bound = local ? ntohs(reinterpret_cast<const sockaddr_in*>(local)->sin_port) : port;
    return sock;
  }
  auto sock = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
  sock->SetSoReuseAddr(true);
  sock->Bind(address, port);
  sock->Listen();
  *bound = BoundPort(sock->GetFD());
  return sock;
}
}  // namespace

bool StopAndJoin(Thread& thread, int join_ms) {
  thread.TerminateSelf();
  if (thread.TimedJoin(join_ms)) return true;
  LOG(GENERAL, WARN, "Thread slow to stop name={} waited_ms={}", thread.GetName(), join_ms);
  thread.Join();
  return false;
}

SimListener::SimListener(ClusterSim& cluster, SimRole role, uint16_t port, int join_ms, SimTransport transport,
                         const IpAddr& address)
    : Thread(std::string(transport == SimTransport::kRdma ? "SimListenRdma-" : "SimListen-") + SimRoleToStr(role)),
      cluster_(cluster),
      role_(role),
      join_ms_(join_ms),
      transport_(transport) {
  // Assigned in the body, not in the initializer list: port_ is declared after listen_sock_, so
  // its default of 0 would overwrite the bound port there.
  listen_sock_ = ListenOn(transport, address, port, &port_);
}

SimListener::~SimListener() = default;

void SimListener::Run() {
  while (!IsTerminating()) {
    Reap();
    if (!silent_.load()) held_.clear();
    pollfd pfd{listen_sock_->GetFD(), POLLIN, 0};
    int n = poll(&pfd, 1, kPollMs);
    // Timeouts go round the loop too, which is how a stop or the end of silence is noticed without
    // a new connection.
    if (n <= 0 || !(pfd.revents & POLLIN)) continue;
    // Read once the connection is there: a listener made silent while this
    // thread waited must not answer the connection that ended the wait.
    const bool silent = silent_.load();
    try {
      // An RDMA listener hands a connection out only at its established
      // event; the events before it give nothing.
      std::unique_ptr<Socket> sock = listen_sock_->Accept(nullptr, nullptr);
      if (!sock) continue;
      if (silent) {
        held_.push_back(std::move(sock));
        continue;
      }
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
  // All are told to stop before the first join, so they wind down side by side instead of one
  // after another; each still gets join_ms_ of its own.
  for (auto& conn : conns_) conn->TerminateSelf();
  for (auto& conn : conns_)
    if (!StopAndJoin(*conn, join_ms_)) joined_in_time_ = false;
  conns_.clear();
}

}  // namespace sim
