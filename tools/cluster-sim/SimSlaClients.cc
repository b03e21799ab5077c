/*
 * Answers SLA requests over UDP with one socket per pair of client id and address. PortFor binds a
 * socket on demand and enters it in the map under the mutex; Run copies the map's pointers each
 * round, polls the sockets without the lock and hands the readable ones to AnswerOne, which builds
 * the reply from the state as it is then.
 */
#include "cluster-sim/SimSlaClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <vector>

#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessageHeader.h"
#include "net/sock/SocketTk.h"

namespace sim {

SimSlaClients::SimSlaClients(const SimClusterState& state) : Thread("sim-sla-clients"), state_(state) {}

SimSlaClients::~SimSlaClients() {
  TerminateSelf();
  // Run looks at the stop flag after a poll of at most kPollMs, so the join normally ends long
  // before its bound.
  if (IsStarted()) TimedJoin(5000);
}

uint16_t SimSlaClients::PortFor(uint32_t id, const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = clients_.find({id, address});
  if (found != clients_.end()) return found->second->port;
  IpAddr ip;
  if (!SocketTk::IpstrToAddr(address.c_str(), &ip) || ip.type != IPADDR_IPV4) return 0;
  auto client = std::make_shared<Client>();
  client->id = id;
  try {
    client->sock =
        std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, NicAddressList{});
    // Port 0 lets the kernel pick a free port; getsockname reads back which one.
    client->sock->Bind(ip, 0);
  } catch (const SocketException&) {
    // Nothing has entered the map yet, so a later call for the pair tries again.
    return 0;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  getsockname(client->sock->GetFD(), reinterpret_cast<sockaddr*>(&bound), &len);
  client->port = ntohs(bound.sin_port);
  clients_.emplace(std::make_pair(id, address), client);
  return client->port;
}

void SimSlaClients::Run() {
  while (!IsTerminating()) {
    std::vector<std::shared_ptr<Client>> clients;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, client] : clients_) clients.push_back(client);
    }
    std::vector<pollfd> fds;
    for (const auto& client : clients) fds.push_back(pollfd{client->sock->GetFD(), POLLIN, 0});
    // With no client yet this is a plain pause of one slice, so a stop is
    // seen within kPollMs either way.
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    // fds[i] belongs to clients[i]: both were filled in the same order.
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) AnswerOne(*clients[i]);
    }
  }
}

void SimSlaClients::AnswerOne(Client& client) {
  char buf[65536];
  sockaddr_storage from{};
  socklen_t from_len = sizeof(from);
  try {
    int64_t n = client.sock->Recvfrom(buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // Other message types get no reply; a client without records is still answered, with an empty
    // list.
    if (NetMessageHeader::Decode(buf, static_cast<size_t>(n)).msg_type != GetSlaInfoMsg::kType) return;
    GetSlaInfoRespMsg resp;
    for (const SimSlaReport& report : state_.Get().sla_reports) {
      if (report.client_id == client.id) resp.records.push_back(report.data);
    }
    std::vector<char> frame = MsgLib::CreateMsgBuf(resp);
    client.sock->Sendto(frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
    ++answered_;
  } catch (const std::exception&) {
    // A short or failed datagram loses one request; the agent asks again
    // next cycle.
  }
}

}  // namespace sim
