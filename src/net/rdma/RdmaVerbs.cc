/*
 * Passes calls straight on to librdmacm and libibverbs, with arguments and results unchanged, and
 * selects the instance that serves them. The forwarding class holds no state, so a single static
 * object can serve all callers at once. Current returns whatever Install stored last, or that
 * static object while the stored pointer is null. Only the device check adds logic of its own,
 * reducing a device list to a yes or no.
 */
#include "net/rdma/RdmaVerbs.h"

#include <atomic>

#include "common/toolkit/Time.h"

namespace {

class LibRdmaVerbs : public RdmaVerbs {
 public:
  rdma_event_channel* CreateEventChannel() override { return rdma_create_event_channel(); }
  void DestroyEventChannel(rdma_event_channel* channel) override { rdma_destroy_event_channel(channel); }
  int CreateId(rdma_event_channel* channel, rdma_cm_id** id, void* context, rdma_port_space ps) override {
    return rdma_create_id(channel, id, context, ps);
  }
  int DestroyId(rdma_cm_id* id) override { return rdma_destroy_id(id); }
  int BindAddr(rdma_cm_id* id, sockaddr* addr) override { return rdma_bind_addr(id, addr); }
  int Listen(rdma_cm_id* id, int backlog) override { return rdma_listen(id, backlog); }
  int ResolveAddr(rdma_cm_id* id, sockaddr* src, sockaddr* dst, int timeout_ms) override {
    return rdma_resolve_addr(id, src, dst, timeout_ms);
  }
  int ResolveRoute(rdma_cm_id* id, int timeout_ms) override { return rdma_resolve_route(id, timeout_ms); }
  int SetOption(rdma_cm_id* id, int level, int name, void* value, size_t len) override {
    return rdma_set_option(id, level, name, value, len);
  }
  int GetCmEvent(rdma_event_channel* channel, rdma_cm_event** event) override {
    return rdma_get_cm_event(channel, event);
  }
  // Frees the event, so whatever is needed from it must be copied out first. DestroyId waits until
  // the identifier's events are acknowledged.
  int AckCmEvent(rdma_cm_event* event) override { return rdma_ack_cm_event(event); }
  int Connect(rdma_cm_id* id, rdma_conn_param* param) override { return rdma_connect(id, param); }
  int Accept(rdma_cm_id* id, rdma_conn_param* param) override { return rdma_accept(id, param); }
  int Reject(rdma_cm_id* id, const void* private_data, uint8_t len) override {
    return rdma_reject(id, private_data, len);
  }
  int Disconnect(rdma_cm_id* id) override { return rdma_disconnect(id); }
  int CreateQp(rdma_cm_id* id, ibv_pd* pd, ibv_qp_init_attr* attr) override { return rdma_create_qp(id, pd, attr); }
  void DestroyQp(rdma_cm_id* id) override { rdma_destroy_qp(id); }
  bool DevicesExist() override {
    int count = 0;
    ibv_context** list = rdma_get_devices(&count);
    // A null list means the query failed, which counts as no devices; there is then nothing to
    // free.
    if (!list) return false;
    rdma_free_devices(list);
    // The count is a separate local, so it stays valid after the list is freed.
    return count > 0;
  }

  int ForkInit() override { return ibv_fork_init(); }
  ibv_pd* AllocPd(ibv_context* context) override { return ibv_alloc_pd(context); }
  int DeallocPd(ibv_pd* pd) override { return ibv_dealloc_pd(pd); }
  ibv_mr* RegMr(ibv_pd* pd, void* addr, size_t len, int access) override { return ibv_reg_mr(pd, addr, len, access); }
  int DeregMr(ibv_mr* mr) override { return ibv_dereg_mr(mr); }
  ibv_comp_channel* CreateCompChannel(ibv_context* context) override { return ibv_create_comp_channel(context); }
  int DestroyCompChannel(ibv_comp_channel* channel) override { return ibv_destroy_comp_channel(channel); }
  ibv_cq* CreateCq(ibv_context* context, int cqe, void* cq_context, ibv_comp_channel* channel, int vector) override {
    return ibv_create_cq(context, cqe, cq_context, channel, vector);
  }
  int DestroyCq(ibv_cq* cq) override { return ibv_destroy_cq(cq); }
  // Arms the queue for one notification only; it must be armed again after each event.
  int ReqNotifyCq(ibv_cq* cq, int solicited_only) override { return ibv_req_notify_cq(cq, solicited_only); }
  int PollCq(ibv_cq* cq, int num_entries, ibv_wc* wc) override { return ibv_poll_cq(cq, num_entries, wc); }
  int GetCqEvent(ibv_comp_channel* channel, ibv_cq** cq, void** cq_context) override {
    return ibv_get_cq_event(channel, cq, cq_context);
  }
  // DestroyCq blocks until every event taken with GetCqEvent is acknowledged here, so a missed
  // count hangs the teardown.
  void AckCqEvents(ibv_cq* cq, unsigned int count) override { ibv_ack_cq_events(cq, count); }
  int PostSend(ibv_qp* qp, ibv_send_wr* wr, ibv_send_wr** bad_wr) override { return ibv_post_send(qp, wr, bad_wr); }
  int PostRecv(ibv_qp* qp, ibv_recv_wr* wr, ibv_recv_wr** bad_wr) override { return ibv_post_recv(qp, wr, bad_wr); }
  int ModifyQp(ibv_qp* qp, ibv_qp_attr* attr, int mask) override { return ibv_modify_qp(qp, attr, mask); }
  int QueryQp(ibv_qp* qp, ibv_qp_attr* attr, int mask, ibv_qp_init_attr* init_attr) override {
    return ibv_query_qp(qp, attr, mask, init_attr);
  }
  int QueryPort(ibv_context* context, uint8_t port, ibv_port_attr* attr) override {
    return ibv_query_port(context, port, attr);
  }
};

// Not owned: replacing the pointer deletes nothing.
std::atomic<RdmaVerbs*> installed{nullptr};

}  // namespace

RdmaVerbs& RdmaVerbs::Current() {
  static LibRdmaVerbs real;
  // One load serves both the test and the dereference; with two, an Install(nullptr) in between
  // could give a null reference.
  RdmaVerbs* verbs = installed.load();
  return verbs ? *verbs : real;
}

// The forwarding class doesn't override this, so the real libraries and any fake without its own
// clock share it.
timespec RdmaVerbs::Now() {
  return Time::NowCoarse();
}

void RdmaVerbs::Install(RdmaVerbs* verbs) {
  // Affects only later calls of Current; references already handed out still point to the earlier
  // instance.
  installed.store(verbs);
}
