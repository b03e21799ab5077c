// FakeRdmaVerbs: an in-process RDMA fabric behind the engine's verbs seam,
// installed for the life of the object. Connection-manager events travel
// through queues whose channels carry real eventfd descriptors (so the
// engine's poll and epoll work unchanged); a connect reaches the listener
// bound to its port, or is rejected when none listens; a SEND lands in the
// peer's next posted receive; RDMA READ and WRITE copy between registered
// regions of the one address space. Switches make the fabric stay silent,
// fail calls or corrupt private data; counters let tests see what passed.
//
// For the rarer paths a test can also inject any connection-manager event,
// fail the n-th call of one named method, hold send completions and release
// them in any order, answer polls with a negative count, hold the accepting
// side's established events, make events arrive late (the fabric's clock,
// which the engine measures by, moves on when such an event is taken), fail
// port queries, and bind addresses that no device carries. `live()` counts
// the resources the engine still holds, so a test can end with none left.
// Identifiers destroyed while events about them are still queued stay
// allocated (without context) until the fabric goes, so those events stay
// readable.
//
// Threading: every operation takes the fabric's mutex; blocking event reads
// wait on the descriptor outside it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/eventfd.h>

#include "common/toolkit/Time.h"
#include "net/rdma/RdmaVerbs.h"

class FakeRdmaVerbs : public RdmaVerbs {
 public:
  enum class ConnectMode { kNormal, kSilent, kUnreachable };

  FakeRdmaVerbs() {
    device_.num_comp_vectors = 1;
    RdmaVerbs::Install(this);
  }
  ~FakeRdmaVerbs() override {
    RdmaVerbs::Install(nullptr);
    // Whatever a failing test left behind (live() shows it) is freed here,
    // so that one leak does not hide behind another.
    for (Id* fid : ids_) {
      delete fid->qp;
      delete fid;
    }
    for (Id* fid : zombies_) delete fid;
    for (auto& [ch, e] : held_events_) delete e;
    for (EventChannel* ch : channels_) {
      for (Event* e : ch->events) delete e;
      close(ch->ch.fd);
      delete ch;
    }
  }

  // What the engine still holds.
  struct Live {
    int pds = 0, mrs = 0, channels = 0, cqs = 0, qps = 0, ids = 0;
    bool operator==(const Live&) const = default;
  };
  Live live() {
    std::lock_guard<std::mutex> lock(mutex_);
    Live l;
    l.pds = pd_allocs - pd_deallocs;
    l.mrs = static_cast<int>(regions_.size());
    l.channels = static_cast<int>(channels_.size()) + live_comp_channels_;
    l.cqs = live_cqs_;
    l.qps = live_qps_;
    l.ids = static_cast<int>(ids_.size());
    return l;
  }
  static std::string LiveText(const Live& l) {
    return "pds=" + std::to_string(l.pds) + " mrs=" + std::to_string(l.mrs) +
           " channels=" + std::to_string(l.channels) + " cqs=" + std::to_string(l.cqs) +
           " qps=" + std::to_string(l.qps) + " ids=" + std::to_string(l.ids);
  }

  // The `nth` call from now of the method named `call` ("RegMr",
  // "CreateCq", "GetCmEvent", ...) fails: null or -1 with errno ENOMEM (the
  // posting calls answer ENOMEM itself).
  void FailCall(const std::string& call, int nth = 1) {
    std::lock_guard<std::mutex> lock(fail_mutex_);
    fail_call_ = call;
    fail_countdown_ = nth;
  }

  // Queues event number `type` about `id` on the channel its events go to;
  // for a listener's connection, with the listener as the listen id.
  // `late_ms` moves the fabric's clock on when the engine takes it.
  void InjectEvent(rdma_cm_id* id, int type, uint32_t late_ms = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = AsId(id);
    Queue(fid->channel, fid, type, nullptr, 0, fid->listener, late_ms);
  }
  // Every event of `type` queued from now on arrives `ms` late.
  void DelayEvents(int type, uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delays_[type] = ms;
  }
  // The accepting side's identifier of the newest connect.
  rdma_cm_id* last_passive_id() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_passive_ ? &last_passive_->id : nullptr;
  }
  // While set, the established events of accepting sides are kept back, so
  // their connections stay pending.
  std::atomic<bool> hold_listener_established{false};
  void ReleaseHeldEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ch, e] : held_events_) {
      if (channels_.count(ch) == 0) {
        delete e;
        continue;
      }
      ch->events.push_back(e);
      const uint64_t one = 1;
      if (::write(ch->ch.fd, &one, sizeof(one)) != sizeof(one)) std::abort();
    }
    held_events_.clear();
  }
  void DropHeldEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ch, e] : held_events_) delete e;
    held_events_.clear();
  }

  // While set, completions on send queues are kept back until released.
  std::atomic<bool> hold_send_completions{false};
  // Completions held for `cq` (null: for every queue).
  size_t held_completions(ibv_cq* cq = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HeldOf(cq);
  }
  // Waits at most 10 s until `n` completions are held for `cq`.
  bool WaitHeldCompletions(size_t n, ibv_cq* cq = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    return held_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return HeldOf(cq) >= n; });
  }
  // Releases `count` completions held for `cq` (null: any), oldest or
  // newest first.
  void ReleaseCompletions(size_t count, bool newest_first = false, ibv_cq* cq = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t done = 0; done < count;) {
      auto it = held_wcs_.end();
      if (newest_first) {
        for (auto r = held_wcs_.rbegin(); r != held_wcs_.rend(); ++r) {
          if (!cq || &r->first->cq == cq) {
            it = std::next(r).base();
            break;
          }
        }
      } else {
        for (auto f = held_wcs_.begin(); f != held_wcs_.end(); ++f) {
          if (!cq || &f->first->cq == cq) {
            it = f;
            break;
          }
        }
      }
      if (it == held_wcs_.end()) return;
      Push(it->first, it->second);
      held_wcs_.erase(it);
      ++done;
    }
  }
  // Runs, outside the fabric's mutex, whenever a poll of a send queue finds
  // nothing.
  std::function<void()> on_empty_send_poll;
  // This many polls from now answer -1.
  std::atomic<int> negative_polls{0};
  std::atomic<bool> fail_port_query{false};
  // Binding to this address (network order) succeeds without a device.
  void AddDevicelessAddress(in_addr_t ipv4) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceless_.insert(ipv4);
  }

  // Receives posted and not yet filled on `qp`.
  size_t posted_recvs(ibv_qp* qp) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reinterpret_cast<Qp*>(qp)->posted.size();
  }
  // Every two-sided send posted so far.
  struct SendRecord {
    uint64_t wr_id;
    uint64_t addr;
    uint32_t length;
    uint32_t lkey;
  };
  std::vector<SendRecord> sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_;
  }

  timespec Now() override {
    timespec now = Time::NowCoarse();
    const uint64_t late = clock_offset_ms_.load();
    now.tv_sec += static_cast<time_t>(late / 1000);
    now.tv_nsec += static_cast<long>(late % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
      now.tv_sec += 1;
      now.tv_nsec -= 1000000000L;
    }
    return now;
  }

  // Switches, set before the calls they affect.
  std::atomic<ConnectMode> connect_mode{ConnectMode::kNormal};
  std::atomic<bool> fail_event_channel{false};
  std::atomic<bool> fail_bind{false};
  std::atomic<bool> corrupt_accept_data{false};
  std::atomic<bool> corrupt_connect_data{false};
  std::atomic<bool> devices_exist{true};
  std::atomic<int> port_state{IBV_PORT_ACTIVE};
  std::atomic<int> link_layer{IBV_LINK_LAYER_ETHERNET};

  // Counters.
  std::atomic<int> pd_allocs{0};
  std::atomic<int> pd_deallocs{0};
  std::atomic<int> one_byte_sends{0};
  std::atomic<int> data_sends{0};
  std::atomic<int> rdma_reads{0};
  std::atomic<int> fork_inits{0};
  std::atomic<int> connects{0};

  ibv_context* device() { return &device_; }
  // The piece lengths of every chain of one-sided requests posted so far.
  std::vector<std::vector<uint32_t>> rdma_batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rdma_batches_;
  }

  rdma_event_channel* CreateEventChannel() override {
    if (Fails("CreateEventChannel")) return nullptr;
    if (fail_event_channel) {
      errno = ENODEV;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto* ch = new EventChannel();
    ch->ch.fd = eventfd(0, EFD_SEMAPHORE);
    channels_.insert(ch);
    return &ch->ch;
  }
  void DestroyEventChannel(rdma_event_channel* channel) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* ch = reinterpret_cast<EventChannel*>(channel);
    for (Event* e : ch->events) {
      // A request nobody took never became an identifier of the engine's.
      Id* about = AsId(e->ev.id);
      if (e->type == RDMA_CM_EVENT_CONNECT_REQUEST && ids_.count(about)) Forget(about);
      delete e;
    }
    for (Id* fid : ids_) {
      if (fid->channel == ch) fid->channel = nullptr;
    }
    close(ch->ch.fd);
    channels_.erase(ch);
    delete ch;
  }
  int CreateId(rdma_event_channel* channel, rdma_cm_id** id, void* context, rdma_port_space ps) override {
    if (Fails("CreateId")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = NewId(reinterpret_cast<EventChannel*>(channel));
    fid->id.context = context;
    fid->id.ps = ps;
    *id = &fid->id;
    return 0;
  }
  int DestroyId(rdma_cm_id* id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Forget(AsId(id));
    return 0;
  }
  int BindAddr(rdma_cm_id* id, sockaddr* addr) override {
    if (Fails("BindAddr")) return -1;
    if (fail_bind) {
      errno = EADDRNOTAVAIL;
      return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = AsId(id);
    std::memcpy(&fid->id.route.addr.src_addr, addr, sizeof(sockaddr_in));
    // Port 0 binds an ephemeral port, as the connection manager does.
    auto* bound = reinterpret_cast<sockaddr_in*>(&fid->id.route.addr.src_addr);
    if (bound->sin_port == 0) bound->sin_port = htons(static_cast<uint16_t>(40000 + next_port_++));
    const in_addr_t ipv4 = reinterpret_cast<sockaddr_in*>(addr)->sin_addr.s_addr;
    fid->id.verbs = deviceless_.count(ipv4) ? nullptr : &device_;
    return 0;
  }
  int Listen(rdma_cm_id* id, int) override {
    if (Fails("Listen")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = AsId(id);
    listeners_[ntohs(reinterpret_cast<sockaddr_in*>(&fid->id.route.addr.src_addr)->sin_port)] = fid;
    return 0;
  }
  int ResolveAddr(rdma_cm_id* id, sockaddr*, sockaddr* dst, int) override {
    if (Fails("ResolveAddr")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = AsId(id);
    std::memcpy(&fid->id.route.addr.dst_addr, dst, sizeof(sockaddr_in));
    auto* src = reinterpret_cast<sockaddr_in*>(&fid->id.route.addr.src_addr);
    if (src->sin_family != AF_INET || src->sin_addr.s_addr == 0) {
      src->sin_family = AF_INET;
      src->sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
    }
    if (src->sin_port == 0) src->sin_port = htons(static_cast<uint16_t>(40000 + next_port_++));
    fid->id.verbs = &device_;
    Queue(fid->channel, fid, RDMA_CM_EVENT_ADDR_RESOLVED, nullptr, 0);
    return 0;
  }
  int ResolveRoute(rdma_cm_id* id, int) override {
    if (Fails("ResolveRoute")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = AsId(id);
    Queue(fid->channel, fid, RDMA_CM_EVENT_ROUTE_RESOLVED, nullptr, 0);
    return 0;
  }
  int SetOption(rdma_cm_id* id, int, int, void* value, size_t) override {
    if (Fails("SetOption")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    AsId(id)->tos = *static_cast<uint8_t*>(value);
    return 0;
  }
  int GetCmEvent(rdma_event_channel* channel, rdma_cm_event** event) override {
    if (Fails("GetCmEvent")) return -1;
    uint64_t one = 0;
    if (::read(channel->fd, &one, sizeof(one)) != sizeof(one)) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* ch = reinterpret_cast<EventChannel*>(channel);
    Event* e = ch->events.front();
    ch->events.pop_front();
    clock_offset_ms_ += e->late_ms;
    *event = &e->ev;
    return 0;
  }
  int AckCmEvent(rdma_cm_event* event) override {
    delete reinterpret_cast<Event*>(event);
    return 0;
  }
  int Connect(rdma_cm_id* id, rdma_conn_param* param) override {
    if (Fails("Connect")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* active = AsId(id);
    ++connects;
    const ConnectMode mode = connect_mode.load();
    if (mode == ConnectMode::kSilent) return 0;
    if (mode == ConnectMode::kUnreachable) {
      Queue(active->channel, active, RDMA_CM_EVENT_UNREACHABLE, nullptr, 0);
      return 0;
    }
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&active->id.route.addr.dst_addr)->sin_port);
    auto found = listeners_.find(port);
    if (found == listeners_.end()) {
      Queue(active->channel, active, RDMA_CM_EVENT_REJECTED, nullptr, 0);
      return 0;
    }
    Id* listener = found->second;
    Id* passive = NewId(listener->channel);
    passive->id.verbs = &device_;
    passive->listener = listener;
    std::memcpy(&passive->id.route.addr.src_addr, &active->id.route.addr.dst_addr, sizeof(sockaddr_in));
    std::memcpy(&passive->id.route.addr.dst_addr, &active->id.route.addr.src_addr, sizeof(sockaddr_in));
    passive->peer = active;
    active->peer = passive;
    last_passive_ = passive;
    std::vector<uint8_t> data(static_cast<const uint8_t*>(param->private_data),
                              static_cast<const uint8_t*>(param->private_data) + param->private_data_len);
    if (corrupt_connect_data) data[0] ^= 0xff;
    Queue(listener->channel, passive, RDMA_CM_EVENT_CONNECT_REQUEST, data.data(), data.size(), listener);
    return 0;
  }
  int Accept(rdma_cm_id* id, rdma_conn_param* param) override {
    if (Fails("Accept")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* passive = AsId(id);
    Id* active = passive->peer;
    if (!active) return -1;
    std::vector<uint8_t> data(static_cast<const uint8_t*>(param->private_data),
                              static_cast<const uint8_t*>(param->private_data) + param->private_data_len);
    if (corrupt_accept_data) data[8] ^= 0x02;
    if (active->qp && passive->qp) {
      active->qp->peer = passive->qp;
      passive->qp->peer = active->qp;
    }
    Queue(active->channel, active, RDMA_CM_EVENT_ESTABLISHED, data.data(), data.size());
    Queue(passive->channel, passive, RDMA_CM_EVENT_ESTABLISHED, nullptr, 0, passive->listener);
    return 0;
  }
  int Reject(rdma_cm_id* id, const void*, uint8_t) override {
    if (Fails("Reject")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* passive = AsId(id);
    if (passive->peer) Queue(passive->peer->channel, passive->peer, RDMA_CM_EVENT_REJECTED, nullptr, 0);
    return 0;
  }
  // Either end: both get the disconnected event and both queue pairs fail.
  int Disconnect(rdma_cm_id* id) override {
    if (Fails("Disconnect")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    Id* self = AsId(id);
    for (Id* end : {self, self->peer}) {
      if (!end) continue;
      Queue(end->channel, end, RDMA_CM_EVENT_DISCONNECTED, nullptr, 0, end->listener);
      if (end->qp) FailQp(end->qp);
    }
    return 0;
  }
  int CreateQp(rdma_cm_id* id, ibv_pd*, ibv_qp_init_attr* attr) override {
    if (Fails("CreateQp")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* qp = new Qp();
    qp->qp.context = &device_;
    qp->qp.qp_num = next_qp_num_++;
    qp->qp.state = IBV_QPS_RTS;
    qp->send_cq = reinterpret_cast<Cq*>(attr->send_cq);
    qp->recv_cq = reinterpret_cast<Cq*>(attr->recv_cq);
    qp->sig_all = attr->sq_sig_all != 0;
    qp->max_send_wr = attr->cap.max_send_wr;
    qp->send_cq->send = true;
    ++live_qps_;
    AsId(id)->qp = qp;
    id->qp = &qp->qp;
    return 0;
  }
  void DestroyQp(rdma_cm_id* id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Id* fid = AsId(id);
    if (!fid->qp) return;
    if (fid->qp->peer) fid->qp->peer->peer = nullptr;
    delete fid->qp;
    --live_qps_;
    fid->qp = nullptr;
    id->qp = nullptr;
  }
  bool DevicesExist() override { return devices_exist; }

  int ForkInit() override {
    ++fork_inits;
    return 0;
  }
  ibv_pd* AllocPd(ibv_context* context) override {
    if (Fails("AllocPd")) return nullptr;
    ++pd_allocs;
    auto* pd = new ibv_pd();
    pd->context = context;
    return pd;
  }
  int DeallocPd(ibv_pd* pd) override {
    ++pd_deallocs;
    delete pd;
    return 0;
  }
  ibv_mr* RegMr(ibv_pd* pd, void* addr, size_t len, int) override {
    if (Fails("RegMr")) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* mr = new ibv_mr();
    mr->context = &device_;
    mr->pd = pd;
    mr->addr = addr;
    mr->length = len;
    mr->lkey = mr->rkey = next_key_++;
    regions_[mr->rkey] = mr;
    return mr;
  }
  int DeregMr(ibv_mr* mr) override {
    std::lock_guard<std::mutex> lock(mutex_);
    regions_.erase(mr->rkey);
    delete mr;
    return 0;
  }
  ibv_comp_channel* CreateCompChannel(ibv_context* context) override {
    if (Fails("CreateCompChannel")) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    ++live_comp_channels_;
    auto* ch = new CompChannel();
    ch->ch.context = context;
    ch->ch.fd = eventfd(0, EFD_SEMAPHORE);
    return &ch->ch;
  }
  int DestroyCompChannel(ibv_comp_channel* channel) override {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_comp_channels_;
    auto* ch = reinterpret_cast<CompChannel*>(channel);
    close(ch->ch.fd);
    delete ch;
    return 0;
  }
  ibv_cq* CreateCq(ibv_context* context, int cqe, void* cq_context, ibv_comp_channel* channel, int) override {
    if (Fails("CreateCq")) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    ++live_cqs_;
    auto* cq = new Cq();
    cq->cq.context = context;
    cq->cq.cqe = cqe;
    cq->cq.cq_context = cq_context;
    cq->cq.channel = channel;
    cq->channel = reinterpret_cast<CompChannel*>(channel);
    return &cq->cq;
  }
  int DestroyCq(ibv_cq* cq) override {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_cqs_;
    delete reinterpret_cast<Cq*>(cq);
    return 0;
  }
  int ReqNotifyCq(ibv_cq* cq, int) override {
    if (Fails("ReqNotifyCq")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    reinterpret_cast<Cq*>(cq)->armed = true;
    return 0;
  }
  int PollCq(ibv_cq* cq, int num_entries, ibv_wc* wc) override {
    if (negative_polls > 0) {
      --negative_polls;
      return -1;
    }
    std::function<void()> hook;
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto* fcq = reinterpret_cast<Cq*>(cq);
      while (n < num_entries && !fcq->wcs.empty()) {
        wc[n++] = fcq->wcs.front();
        fcq->wcs.pop_front();
      }
      if (n == 0 && fcq->send) hook = on_empty_send_poll;
    }
    if (hook) hook();
    return n;
  }
  int GetCqEvent(ibv_comp_channel* channel, ibv_cq** cq, void** cq_context) override {
    if (Fails("GetCqEvent")) return -1;
    uint64_t one = 0;
    if (::read(channel->fd, &one, sizeof(one)) != sizeof(one)) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* ch = reinterpret_cast<CompChannel*>(channel);
    Cq* fcq = ch->events.front();
    ch->events.pop_front();
    *cq = &fcq->cq;
    *cq_context = fcq->cq.cq_context;
    return 0;
  }
  void AckCqEvents(ibv_cq*, unsigned int) override {}
  int PostSend(ibv_qp* qp, ibv_send_wr* wr, ibv_send_wr** bad_wr) override {
    if (Fails("PostSend")) {
      *bad_wr = wr;
      return ENOMEM;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto* fqp = reinterpret_cast<Qp*>(qp);
    if (wr->opcode == IBV_WR_RDMA_READ || wr->opcode == IBV_WR_RDMA_WRITE) {
      std::vector<uint32_t> pieces;
      for (ibv_send_wr* w = wr; w; w = w->next) pieces.push_back(w->sg_list[0].length);
      rdma_batches_.push_back(std::move(pieces));
    }
    for (; wr; wr = wr->next) {
      const bool signalled = fqp->sig_all || (wr->send_flags & IBV_SEND_SIGNALED);
      if (fqp->failed || !fqp->peer) {
        Complete(fqp->send_cq, wr->wr_id, IBV_WC_WR_FLUSH_ERR, IBV_WC_SEND, 0);
        continue;
      }
      switch (wr->opcode) {
        case IBV_WR_SEND: {
          std::vector<char> bytes(wr->sg_list[0].length);
          if (!bytes.empty()) std::memcpy(bytes.data(), reinterpret_cast<void*>(wr->sg_list[0].addr), bytes.size());
          (bytes.size() == 1 ? one_byte_sends : data_sends)++;
          sends_.push_back(SendRecord{wr->wr_id, wr->sg_list[0].addr, wr->sg_list[0].length, wr->sg_list[0].lkey});
          fqp->peer->arriving.push_back(std::move(bytes));
          Deliver(fqp->peer);
          if (signalled) Complete(fqp->send_cq, wr->wr_id, IBV_WC_SUCCESS, IBV_WC_SEND, 0);
          break;
        }
        case IBV_WR_RDMA_READ:
        case IBV_WR_RDMA_WRITE: {
          const bool read = wr->opcode == IBV_WR_RDMA_READ;
          if (read) ++rdma_reads;
          void* local = reinterpret_cast<void*>(wr->sg_list[0].addr);
          void* remote = reinterpret_cast<void*>(wr->wr.rdma.remote_addr);
          if (!regions_.count(wr->wr.rdma.rkey)) {
            Complete(fqp->send_cq, wr->wr_id, IBV_WC_REM_ACCESS_ERR, read ? IBV_WC_RDMA_READ : IBV_WC_RDMA_WRITE, 0);
            continue;
          }
          if (read) {
            std::memcpy(local, remote, wr->sg_list[0].length);
          } else {
            std::memcpy(remote, local, wr->sg_list[0].length);
          }
          if (signalled) {
            Complete(fqp->send_cq, wr->wr_id, IBV_WC_SUCCESS, read ? IBV_WC_RDMA_READ : IBV_WC_RDMA_WRITE, 0);
          }
          break;
        }
        default:
          *bad_wr = wr;
          return EINVAL;
      }
    }
    return 0;
  }
  int PostRecv(ibv_qp* qp, ibv_recv_wr* wr, ibv_recv_wr**) override {
    if (Fails("PostRecv")) return ENOMEM;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* fqp = reinterpret_cast<Qp*>(qp);
    for (; wr; wr = wr->next) {
      if (fqp->failed) {
        Complete(fqp->recv_cq, wr->wr_id, IBV_WC_WR_FLUSH_ERR, IBV_WC_RECV, 0);
        continue;
      }
      fqp->posted.push_back(Posted{wr->wr_id, wr->sg_list[0].addr, wr->sg_list[0].length});
    }
    Deliver(fqp);
    return 0;
  }
  int ModifyQp(ibv_qp* qp, ibv_qp_attr* attr, int mask) override {
    if (Fails("ModifyQp")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if ((mask & IBV_QP_STATE) && attr->qp_state == IBV_QPS_ERR) FailQp(reinterpret_cast<Qp*>(qp));
    return 0;
  }
  int QueryQp(ibv_qp* qp, ibv_qp_attr* attr, int, ibv_qp_init_attr* init_attr) override {
    if (Fails("QueryQp")) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* fqp = reinterpret_cast<Qp*>(qp);
    attr->qp_state = fqp->failed ? IBV_QPS_ERR : IBV_QPS_RTS;
    attr->timeout = 14;
    attr->retry_cnt = 7;
    init_attr->cap.max_send_wr = fqp->max_send_wr;
    return 0;
  }
  int QueryPort(ibv_context*, uint8_t, ibv_port_attr* attr) override {
    if (fail_port_query) {
      errno = EIO;
      return -1;
    }
    attr->state = static_cast<ibv_port_state>(port_state.load());
    attr->link_layer = static_cast<uint8_t>(link_layer.load());
    return 0;
  }

  // The type of service the identifier's connect set; 0 when none.
  uint8_t tos_of(rdma_cm_id* id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AsId(id)->tos;
  }

 private:
  struct Event;
  struct Cq;
  struct EventChannel {
    rdma_event_channel ch{};
    std::deque<Event*> events;
  };
  struct Event {
    rdma_cm_event ev{};
    std::vector<uint8_t> data;
    uint32_t late_ms = 0;
    // The event's number, also one the enumeration does not list.
    int type = 0;
  };
  struct CompChannel {
    ibv_comp_channel ch{};
    std::deque<Cq*> events;
  };
  struct Cq {
    ibv_cq cq{};
    CompChannel* channel = nullptr;
    std::deque<ibv_wc> wcs;
    bool armed = false;
    bool send = false;
  };
  struct Posted {
    uint64_t wr_id;
    uint64_t addr;
    uint32_t length;
  };
  struct Qp {
    ibv_qp qp{};
    Cq* send_cq = nullptr;
    Cq* recv_cq = nullptr;
    Qp* peer = nullptr;
    bool sig_all = false;
    bool failed = false;
    uint32_t max_send_wr = 0;
    std::deque<Posted> posted;
    std::deque<std::vector<char>> arriving;
  };
  struct Id {
    rdma_cm_id id{};
    EventChannel* channel = nullptr;
    Id* peer = nullptr;
    Id* listener = nullptr;
    Qp* qp = nullptr;
    uint8_t tos = 0;
  };

  // Caller holds mutex_. The identifier leaves the fabric; its record stays
  // for events about it that are still queued.
  void Forget(Id* fid) {
    if (fid->peer) fid->peer->peer = nullptr;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      it = it->second == fid ? listeners_.erase(it) : std::next(it);
    }
    if (last_passive_ == fid) last_passive_ = nullptr;
    ids_.erase(fid);
    fid->id.context = nullptr;
    fid->peer = nullptr;
    zombies_.push_back(fid);
  }
  size_t HeldOf(ibv_cq* cq) {
    size_t n = 0;
    for (auto& [held_cq, wc] : held_wcs_) n += !cq || &held_cq->cq == cq;
    return n;
  }
  bool Fails(const char* call) {
    std::lock_guard<std::mutex> lock(fail_mutex_);
    if (fail_countdown_ <= 0 || fail_call_ != call) return false;
    if (--fail_countdown_ > 0) return false;
    errno = ENOMEM;
    return true;
  }

  Id* NewId(EventChannel* channel) {
    auto* fid = new Id();
    fid->channel = channel;
    fid->id.channel = channel ? &channel->ch : nullptr;
    ids_.insert(fid);
    return fid;
  }
  static Id* AsId(rdma_cm_id* id) { return reinterpret_cast<Id*>(id); }

  // Caller holds mutex_. `listener`, when given, is the event's listen id.
  void Queue(EventChannel* channel, Id* about, int type, const uint8_t* data, size_t len, Id* listener = nullptr,
             uint32_t late_ms = 0) {
    if (!channel) return;
    auto* e = new Event();
    e->ev.id = &about->id;
    e->ev.listen_id = listener ? &listener->id : nullptr;
    e->type = type;
    std::memcpy(&e->ev.event, &type, sizeof(type));
    e->data.assign(data, data + len);
    e->ev.param.conn.private_data = e->data.empty() ? nullptr : e->data.data();
    e->ev.param.conn.private_data_len = static_cast<uint8_t>(e->data.size());
    auto delay = delays_.find(type);
    e->late_ms = late_ms + (delay == delays_.end() ? 0 : delay->second);
    if (type == RDMA_CM_EVENT_ESTABLISHED && listener && hold_listener_established) {
      held_events_.emplace_back(channel, e);
      return;
    }
    channel->events.push_back(e);
    const uint64_t one = 1;
    if (::write(channel->ch.fd, &one, sizeof(one)) != sizeof(one)) std::abort();
  }
  void Complete(Cq* cq, uint64_t wr_id, ibv_wc_status status, ibv_wc_opcode op, uint32_t len) {
    ibv_wc wc{};
    wc.wr_id = wr_id;
    wc.status = status;
    wc.opcode = op;
    wc.byte_len = len;
    if (cq->send && hold_send_completions) {
      held_wcs_.emplace_back(cq, wc);
      held_cv_.notify_all();
      return;
    }
    Push(cq, wc);
  }
  void Push(Cq* cq, const ibv_wc& wc) {
    cq->wcs.push_back(wc);
    if (cq->armed && cq->channel) {
      cq->armed = false;
      cq->channel->events.push_back(cq);
      const uint64_t one = 1;
      if (::write(cq->channel->ch.fd, &one, sizeof(one)) != sizeof(one)) std::abort();
    }
  }
  void Deliver(Qp* qp) {
    while (!qp->arriving.empty() && !qp->posted.empty()) {
      std::vector<char>& bytes = qp->arriving.front();
      const Posted slot = qp->posted.front();
      qp->posted.pop_front();
      const uint32_t n = std::min<uint32_t>(slot.length, static_cast<uint32_t>(bytes.size()));
      if (n) std::memcpy(reinterpret_cast<void*>(slot.addr), bytes.data(), n);
      Complete(qp->recv_cq, slot.wr_id, IBV_WC_SUCCESS, IBV_WC_RECV, n);
      qp->arriving.pop_front();
    }
  }
  void FailQp(Qp* qp) {
    if (qp->failed) return;
    qp->failed = true;
    for (const Posted& slot : qp->posted) Complete(qp->recv_cq, slot.wr_id, IBV_WC_WR_FLUSH_ERR, IBV_WC_RECV, 0);
    qp->posted.clear();
  }

  std::mutex mutex_;
  std::condition_variable held_cv_;
  std::mutex fail_mutex_;
  std::string fail_call_;
  int fail_countdown_ = 0;
  std::map<int, uint32_t> delays_;
  std::atomic<uint64_t> clock_offset_ms_{0};
  std::vector<std::pair<EventChannel*, Event*>> held_events_;
  std::deque<std::pair<Cq*, ibv_wc>> held_wcs_;
  std::set<in_addr_t> deviceless_;
  std::vector<SendRecord> sends_;
  std::vector<Id*> zombies_;
  Id* last_passive_ = nullptr;
  int live_comp_channels_ = 0;
  int live_cqs_ = 0;
  int live_qps_ = 0;
  ibv_context device_{};
  std::set<EventChannel*> channels_;
  std::set<Id*> ids_;
  std::map<uint16_t, Id*> listeners_;
  std::map<uint32_t, ibv_mr*> regions_;
  std::vector<std::vector<uint32_t>> rdma_batches_;
  uint32_t next_key_ = 100;
  uint32_t next_qp_num_ = 1;
  int next_port_ = 0;
};
