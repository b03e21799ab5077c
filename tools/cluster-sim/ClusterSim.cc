/*
 * Runs a set of listeners that play cluster servers and decides how each received request is
 * answered. Connections hand their requests to Dispatch, which records them, applies a scripted
 * fault and otherwise has Answer run the registered handler; the returned SimReply tells the
 * connection what to send. Two locks split the state: servers_mutex_ guards the listeners added at
 * run time, mutex_ the handlers, faults and OSD-state results. Neither is held while a handler
 * runs or a thread is joined.
 */
#include "cluster-sim/ClusterSim.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "cluster-sim/SimFullBacklog.h"
#include "cluster-sim/SimListener.h"
#include "common/toolkit/Log.h"
#include "net/messages/CatalogueCreator.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/OpCodes.h"
#include "net/sock/SocketExceptions.h"
#include "net/sock/SocketTk.h"

namespace sim {

namespace {
ClusterSim::Options WithCatalogue(ClusterSim::Options options) {
  // Options without a creator, as the default constructor passes them, get the project's
  // catalogue.
  if (!options.creator) options.creator = &CreateCatalogueMessage;
  return options;
}

bool IsOneWay(uint16_t type) {
  return std::find(std::begin(kSimOneWayTypes), std::end(kSimOneWayTypes), type) != std::end(kSimOneWayTypes);
}
}  // namespace

ClusterSim::ClusterSim() : ClusterSim(Options{}) {}

// The factory reads the creator from options_, which works because options_ is declared first and
// members are initialized in the order of their declaration.
ClusterSim::ClusterSim(Options options) : options_(WithCatalogue(options)), factory_(options_.creator) {}

// The listeners hold a reference to this object, so their threads must end before the members they
// use are destroyed.
ClusterSim::~ClusterSim() { Stop(); }

uint16_t ClusterSim::Listen(SimRole role, uint16_t port) {
  if (listeners_.count(role)) throw std::invalid_argument(std::string("already listening as ") + SimRoleToStr(role));
  auto listener = std::make_unique<SimListener>(*this, role, port, options_.join_ms);
  // Start comes before the listener enters the map: if it throws, the role stays free and Listen
  // can be tried again.
  listener->Start();
  uint16_t bound = listener->port();
  listeners_[role] = std::move(listener);
  return bound;
}

uint16_t ClusterSim::ListenRdma(SimRole role, uint16_t port) {
  // RDMA listeners have a map of their own, so one role can listen over TCP and RDMA at the same
  // time.
  if (rdma_listeners_.count(role))
    throw std::invalid_argument(std::string("already listening over RDMA as ") + SimRoleToStr(role));
  auto listener = std::make_unique<SimListener>(*this, role, port, options_.join_ms, SimTransport::kRdma);
  listener->Start();
  uint16_t bound = listener->port();
  rdma_listeners_[role] = std::move(listener);
  return bound;
}

uint16_t ClusterSim::Port(SimRole role) const {
  auto it = listeners_.find(role);
  return it == listeners_.end() ? 0 : it->second->port();
}

uint16_t ClusterSim::ListenAsServer(SimRole role, uint32_t node_id) {
  std::lock_guard lock(servers_mutex_);
  // operator[] leaves an empty slot behind if Start throws. The next call for this node finds it
  // null and tries again, and Stop skips it.
  std::unique_ptr<SimListener>& listener = server_listeners_[{role, node_id}];
  if (!listener) {
    auto made = std::make_unique<SimListener>(*this, role, 0, options_.join_ms);
    made->Start();
    listener = std::move(made);
  }
  return listener->port();
}

void ClusterSim::ServeAddresses(const std::vector<SimAddress>& addresses) {
  // Collects the listeners to end so that they are joined after the lock is released; a handler on
  // one of their connections may itself be waiting for servers_mutex_ in ListenAsServer.
  std::vector<std::unique_ptr<SimListener>> ended;
  {
    std::lock_guard lock(servers_mutex_);
    // Holds the addresses that need a listener. The pointers refer to `addresses`, which outlives
    // the map; if an address and port are listed twice, the later entry counts. An address to be
    // refused is left out, so its listener is ended below and nothing listens there.
    std::map<std::pair<std::string, uint16_t>, const SimAddress*> wanted;
    for (const SimAddress& a : addresses) {
      if (a.ip != "127.0.0.1" && a.mode != SimAddrMode::kRefuse && a.mode != SimAddrMode::kUnanswered)
        wanted[{a.ip, a.port}] = &a;
    }
    // Closed before any listener binds an address they held.
    ServeUnansweredLocked(addresses, false);
    for (auto it = address_listeners_.begin(); it != address_listeners_.end();) {
      if (wanted.count(it->first) == 0) {
        ended.push_back(std::move(it->second));
        it = address_listeners_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [key, a] : wanted) {
      std::unique_ptr<SimListener>& listener = address_listeners_[key];
      if (!listener) {
        IpAddr ip;
        try {
          if (!SocketTk::IpstrToAddr(a->ip.c_str(), &ip) || ip.type != IPADDR_IPV4) {
            // Thrown only to reach the handler below, so that a malformed or non-IPv4 text is
            // logged and skipped like an address that cannot be bound.
            throw SocketException("not an IPv4 address");
          }
          auto made = std::make_unique<SimListener>(*this, a->role, a->port, options_.join_ms, SimTransport::kTcp, ip);
          made->Start();
          listener = std::move(made);
        } catch (const SocketException& e) {
          LOG(COMMUNICATION, WARN, "Sim cannot listen addr={}:{} err='{}'", a->ip, a->port, e.what());
          // Removes the empty slot that operator[] made. `listener` refers to that slot and must
          // not be used afterwards, hence the continue.
          address_listeners_.erase(key);
          continue;
        }
      }
      // Set for listeners that were already there too, so a change between answering and silence
      // needs no new socket.
      listener->SetSilent(a->mode == SimAddrMode::kSilent);
    }
  }
  for (auto& listener : ended) StopAndJoin(*listener, 2 * options_.join_ms);
  // Made once the listeners that held their addresses are gone: a listener
  // keeps its socket until it is destroyed.
  ended.clear();
  std::lock_guard lock(servers_mutex_);
  // The second pass makes the missing backlogs; the first one, under the earlier lock, only closed
  // those no longer wanted.
  ServeUnansweredLocked(addresses, true);
}

void ClusterSim::ServeUnansweredLocked(const std::vector<SimAddress>& addresses, bool make) {
  // Collects what stays. Replacing the member with this map at the end destroys every backlog that
  // was not moved over.
  std::map<std::pair<std::string, uint16_t>, std::unique_ptr<SimFullBacklog>> kept;
  for (const SimAddress& a : addresses) {
    if (a.ip == "127.0.0.1" || a.mode != SimAddrMode::kUnanswered) continue;
    const std::pair<std::string, uint16_t> key{a.ip, a.port};
    // A repeated address must not be looked up again: its entry in the old map has already been
    // moved from, and assigning that null would drop the backlog just kept.
    if (kept.count(key) != 0) continue;
    auto found = unanswered_addresses_.find(key);
    if (found != unanswered_addresses_.end()) {
      kept[key] = std::move(found->second);
      continue;
    }
    if (!make) continue;
    try {
      kept[key] = std::make_unique<SimFullBacklog>(a.ip, a.port);
    } catch (const SocketException& e) {
      LOG(COMMUNICATION, WARN, "Sim cannot hold addr={}:{} err='{}'", a.ip, a.port, e.what());
    }
  }
  // The rest, no longer listed or switched to another mode, close here.
  unanswered_addresses_ = std::move(kept);
}

bool ClusterSim::Stop() {
  // All listeners are gathered first, so that servers_mutex_ is free again before any join. Stop
  // may run twice, as when the destructor follows an explicit call: the second run finds the maps
  // empty and returns true.
  std::vector<std::unique_ptr<SimListener>> all;
  for (auto& [role, listener] : listeners_) all.push_back(std::move(listener));
  listeners_.clear();
  for (auto& [role, listener] : rdma_listeners_) all.push_back(std::move(listener));
  rdma_listeners_.clear();
  {
    std::lock_guard lock(servers_mutex_);
    for (auto& [server, listener] : server_listeners_)
      if (listener) all.push_back(std::move(listener));
    server_listeners_.clear();
    for (auto& [address, listener] : address_listeners_)
      if (listener) all.push_back(std::move(listener));
    address_listeners_.clear();
    unanswered_addresses_.clear();
  }
  bool in_time = true;
  // Every listener is told to end before the first join, so they shut down side by side and their
  // waiting times do not simply add up. With the default join_ms of 5000 each join waits up to
  // 10000 ms.
  for (auto& listener : all) listener->TerminateSelf();
  for (auto& listener : all) {
    // The listener joins its connections first: give it their time too.
    if (!StopAndJoin(*listener, 2 * options_.join_ms)) in_time = false;
    if (!listener->JoinedInTime()) in_time = false;
  }
  return in_time;
}

void ClusterSim::SetHandler(uint16_t type, SimHandler handler) {
  // A request already dispatched runs its own copy of the earlier handler; the new one counts from
  // the next Dispatch on.
  std::lock_guard lock(mutex_);
  handlers_[type] = std::move(handler);
}

void ClusterSim::SetHandlerFor(uint16_t type, std::function<bool(const SimRequest&)> accepts, SimHandler handler) {
  std::lock_guard lock(mutex_);
  // Copied before the slot is overwritten, so that the new handler can carry the earlier one
  // inside it. Repeated calls build a chain in which the handler set last is asked first;
  // SetHandler or ClearHandler drops the whole chain.
  SimHandler earlier = handlers_[type];
  handlers_[type] = [accepts = std::move(accepts), handler = std::move(handler),
                     earlier = std::move(earlier)](const SimRequest& req) -> std::unique_ptr<NetMessage> {
    if (accepts(req)) return handler(req);
    if (earlier) return earlier(req);
    // Answer catches this and sends a control answer with kSimUnhandledCode.
    throw std::invalid_argument("no table answers this form");
  };
}

void ClusterSim::ClearHandler(uint16_t type) {
  std::lock_guard lock(mutex_);
  handlers_.erase(type);
}

void ClusterSim::SetFault(uint16_t type, SimFault fault) {
  std::lock_guard lock(mutex_);
  faults_.Set(type, std::move(fault));
}

void ClusterSim::SetGlobalFault(SimFault fault) {
  std::lock_guard lock(mutex_);
  faults_.SetGlobal(std::move(fault));
}

void ClusterSim::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.Clear();
}

void ClusterSim::SetOsdStateResult(const std::string& ip, int32_t result) {
  std::lock_guard lock(mutex_);
  osd_state_results_[ip] = result;
}

SimReply ClusterSim::Dispatch(std::shared_ptr<SimRequest> req) {
  // Tested before the faults are consulted, so that set-up frames neither use up a scripted fault
  // nor are hit by the global one. The empty reply sends nothing.
  if (IsOneWay(req->msg_type)) {
    log_.Add(std::move(req));
    return {};
  }
  SimFault fault;
  SimHandler handler;
  {
    // Fault and handler are read under one lock but used after it is released. A handler may
    // therefore call SetHandler or SetFault itself, which would deadlock if mutex_ were still
    // held.
    std::lock_guard lock(mutex_);
    fault = faults_.Take(req->msg_type);
    if (auto it = handlers_.find(req->msg_type); it != handlers_.end()) handler = it->second;
  }
  // Must be set before the request enters the log, because from then on other threads can read it.
  req->fault = fault.kind;
  log_.Add(req);

  SimReply reply;
  switch (fault.kind) {
    case SimFault::Kind::kNoAnswer:
      // The reply is still empty: nothing is sent and the connection stays open, unlike with
      // kClose.
      return reply;
    case SimFault::Kind::kClose:
      reply.close = true;
      return reply;
    case SimFault::Kind::kControl:
      reply.control = std::move(fault);
      return reply;
    case SimFault::Kind::kDelay:
    case SimFault::Kind::kNone:
      break;
  }
  reply = Answer(*req, std::move(handler));
  // The handler has already run by now, so its side effects come at once and only the sending of
  // the answer is delayed.
  if (fault.kind == SimFault::Kind::kDelay) reply.delay_ms = fault.delay_ms;
  return reply;
}

SimReply ClusterSim::Answer(const SimRequest& req, SimHandler handler) {
  SimReply reply;
  // Comes before the check for a missing message, because no class decodes this type and the
  // request would otherwise count as undecodable.
  if (req.msg_type == kSimOsdStateReqType && !handler) {
    auto resp = std::make_unique<ChangeOsdConsistencyStatesRespMsg>();
    // Dispatch has released mutex_ by now, so it can be taken again here.
    std::lock_guard lock(mutex_);
    auto found = osd_state_results_.find(req.local_ip);
    resp->int_value = found == osd_state_results_.end() ? 0 : found->second;
    reply.resp = std::move(resp);
    return reply;
  }
  // Either the frame did not decode or nobody registered for its type. Both get a control answer
  // instead of silence, so the peer need not run into a time-out, and the type is noted for
  // UnexpectedTypes().
  if (!req.msg || !handler) {
    const std::string name = OpCodes::ToStr(req.msg_type);
    log_.AddUnexpected(req.msg_type);
    std::string why = req.msg ? "No handler for " : "Undecodable request ";
    LOG(COMMUNICATION, INFO, "Sim unexpected request type={} name={} peer={} reason='{}'", req.msg_type, name,
        req.peer, why);
    reply.control = SimFault::Control(kSimUnhandledCode, why + name);
    return reply;
  }
  try {
    // A handler that returns null without throwing leaves the reply empty, and nothing is sent.
    reply.resp = handler(req);
  } catch (const std::exception& e) {
    LOG(COMMUNICATION, WARN, "Sim handler failed name={} err='{}'", OpCodes::ToStr(req.msg_type), e.what());
    // The exception's text travels in the control answer, so the peer sees the reason; without the
    // catch it would leave Dispatch and reach the connection that called it.
    reply.control = SimFault::Control(kSimUnhandledCode, std::string("Handler failed: ") + e.what());
  }
  return reply;
}

}  // namespace sim
