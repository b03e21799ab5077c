// RdmaVerbs: every call the RDMA engine makes into the connection manager
// and the verbs library, as one narrow interface. The default forwards to
// librdmacm and libibverbs; tests install a fake fabric that plays the peer
// (connection events, completions, memory registration) on hosts without an
// RDMA device. The records passed through are the libraries' own structures;
// a fake fills the fields the engine reads (descriptors of the channels, the
// identifier's device, queue pair and addresses, the keys of a region).
//
// Threading: Install before engine sockets are made; an engine socket keeps
// the instance that was current when it was constructed. Every operation
// must be callable from any thread.
#pragma once

#include <time.h>

#include <infiniband/verbs.h>
#include <rdma/rdma_cma.h>

class RdmaVerbs {
 public:
  virtual ~RdmaVerbs() = default;

  // Connection manager. Results as the library's: 0 or -1 with errno set,
  // null on failure for the constructors.
  virtual rdma_event_channel* CreateEventChannel() = 0;
  virtual void DestroyEventChannel(rdma_event_channel* channel) = 0;
  virtual int CreateId(rdma_event_channel* channel, rdma_cm_id** id, void* context, rdma_port_space ps) = 0;
  virtual int DestroyId(rdma_cm_id* id) = 0;
  virtual int BindAddr(rdma_cm_id* id, sockaddr* addr) = 0;
  virtual int Listen(rdma_cm_id* id, int backlog) = 0;
  virtual int ResolveAddr(rdma_cm_id* id, sockaddr* src, sockaddr* dst, int timeout_ms) = 0;
  virtual int ResolveRoute(rdma_cm_id* id, int timeout_ms) = 0;
  virtual int SetOption(rdma_cm_id* id, int level, int name, void* value, size_t len) = 0;
  // Blocks unless the channel's descriptor is non-blocking (then -1, EAGAIN).
  virtual int GetCmEvent(rdma_event_channel* channel, rdma_cm_event** event) = 0;
  virtual int AckCmEvent(rdma_cm_event* event) = 0;
  virtual int Connect(rdma_cm_id* id, rdma_conn_param* param) = 0;
  virtual int Accept(rdma_cm_id* id, rdma_conn_param* param) = 0;
  virtual int Reject(rdma_cm_id* id, const void* private_data, uint8_t len) = 0;
  virtual int Disconnect(rdma_cm_id* id) = 0;
  virtual int CreateQp(rdma_cm_id* id, ibv_pd* pd, ibv_qp_init_attr* attr) = 0;
  virtual void DestroyQp(rdma_cm_id* id) = 0;
  // Whether the library lists at least one device.
  virtual bool DevicesExist() = 0;

  // Verbs.
  virtual int ForkInit() = 0;
  virtual ibv_pd* AllocPd(ibv_context* context) = 0;
  virtual int DeallocPd(ibv_pd* pd) = 0;
  virtual ibv_mr* RegMr(ibv_pd* pd, void* addr, size_t len, int access) = 0;
  virtual int DeregMr(ibv_mr* mr) = 0;
  virtual ibv_comp_channel* CreateCompChannel(ibv_context* context) = 0;
  virtual int DestroyCompChannel(ibv_comp_channel* channel) = 0;
  virtual ibv_cq* CreateCq(ibv_context* context, int cqe, void* cq_context, ibv_comp_channel* channel,
                           int vector) = 0;
  virtual int DestroyCq(ibv_cq* cq) = 0;
  virtual int ReqNotifyCq(ibv_cq* cq, int solicited_only) = 0;
  virtual int PollCq(ibv_cq* cq, int num_entries, ibv_wc* wc) = 0;
  // Blocks unless the channel's descriptor is non-blocking.
  virtual int GetCqEvent(ibv_comp_channel* channel, ibv_cq** cq, void** cq_context) = 0;
  virtual void AckCqEvents(ibv_cq* cq, unsigned int count) = 0;
  virtual int PostSend(ibv_qp* qp, ibv_send_wr* wr, ibv_send_wr** bad_wr) = 0;
  virtual int PostRecv(ibv_qp* qp, ibv_recv_wr* wr, ibv_recv_wr** bad_wr) = 0;
  virtual int ModifyQp(ibv_qp* qp, ibv_qp_attr* attr, int mask) = 0;
  virtual int QueryQp(ibv_qp* qp, ibv_qp_attr* attr, int mask, ibv_qp_init_attr* init_attr) = 0;
  virtual int QueryPort(ibv_context* context, uint8_t port, ibv_port_attr* attr) = 0;

  // The clock the engine measures its waits and slow connects by: the
  // coarse monotonic clock. A fake fabric may move it on to model a peer
  // that answers late.
  virtual timespec Now();

  // The installed instance, or the one over the real libraries.
  static RdmaVerbs& Current();
  // Null restores the real libraries. The caller keeps `verbs` alive while
  // engine sockets made with it exist.
  static void Install(RdmaVerbs* verbs);
};
