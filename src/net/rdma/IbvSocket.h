// The RDMA engine: plain functions with the prefix ibvsock_ that turn one
// reliable-connected queue pair into a message socket with pre-registered
// buffers, and the records they work on.
//
// - IBVCommConfig: the buffer geometry a caller asks for.
// - IBVCommDest: the 36 bytes of private data that two engines exchange
//   while connecting (little-endian, fields back to back).
// - IBVSocket: one engine socket (event channel, identifier, the peer's
//   private data, the communication context).
// - IBVCommContext: the per-connection resources: buffers and their memory
//   regions, completion channels and queues, the queue pair, the credits of
//   the flow control.
//
// Engine functions never throw: they report through their results (false,
// -1, 99, 9, null, or the negative errno values of the data path) and log
// lines of the general topic. Every verbs and connection-manager call goes
// through RdmaVerbs, the instance current when the socket was constructed.
//
// Flow control: each end may have at most N-1 messages outstanding towards
// its peer; an end that only receives answers every N-1 receptions with a
// one-byte message that gives the peer its credit back.
//
// Threading: one thread at a time uses a socket's two-sided path; the
// connection check may run on another thread (qp_lock); one-sided transfers
// may run from several threads (rdma_completion_lock). The device cache has
// its own process-wide mutex.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <infiniband/verbs.h>
#include <netinet/in.h>
#include <rdma/rdma_cma.h>

#include "common/threading/Mutex.h"

class RdmaVerbs;

// "tessari" and its terminating NUL, read as one little-endian 64-bit value.
constexpr uint64_t kIbvCommDestMagic = 0x0069726173736574ULL;
constexpr uint64_t kIbvCommDestVersion = 1;
constexpr uint32_t kIbvCommDestSize = 36;
constexpr uint32_t kIbvMaxBufNum = 256;
constexpr uint32_t kIbvMinBufSize = 4096;
constexpr uint64_t kIbvMaxBufSpace = 134217728;
// Results of ibvsock_conn_by_ip.
constexpr int kIbvConnOk = 0;
constexpr int kIbvConnRejected = 9;
constexpr int kIbvConnFailed = 99;
// Results of ibvsock_accept.
constexpr int kIbvAcceptError = 0;
constexpr int kIbvAcceptEventHandled = 1;
constexpr int kIbvAcceptEstablished = 2;

struct IBVCommConfig {
  uint32_t buf_num = 0;
  uint32_t buf_size = 0;
  uint8_t flag = 0;
};

struct IBVCommDest {
  uint64_t magic = 0;
  uint64_t version = 0;
  uint64_t control_addr = 0;
  uint32_t control_rkey = 0;
  uint32_t buf_num = 0;
  uint32_t buf_size = 0;
};

// The wire form of `dest`: 36 bytes.
void IbvCommDestToWire(const IBVCommDest& dest, uint8_t out[kIbvCommDestSize]);

struct IbvDevice {
  ibv_context* context = nullptr;
  ibv_pd* pd = nullptr;
  uint32_t ref_count = 0;
};

struct IBVCommContext {
  IbvDevice* dev = nullptr;
  ibv_context* context = nullptr;
  ibv_pd* pd = nullptr;
  ibv_mr* recvMR = nullptr;
  ibv_mr* sendMR = nullptr;
  ibv_mr* controlMR = nullptr;
  ibv_mr* controlResetMR = nullptr;
  ibv_comp_channel* recv_comp_channel = nullptr;
  uint32_t num_recv_cq_events = 0;
  ibv_comp_channel* send_comp_channel = nullptr;
  uint32_t num_send_cq_events = 0;
  ibv_cq* recvCQ = nullptr;
  ibv_cq* sendCQ = nullptr;
  ibv_qp* qp = nullptr;
  SharedMutex qp_lock;
  uint32_t buf_num = 0;
  uint32_t buf_size = 0;
  uint8_t cfg_flag = 0;
  uint32_t buf_space = 0;
  char* recv_area = nullptr;
  char** recv_bufs = nullptr;
  char* send_area = nullptr;
  char** send_bufs = nullptr;
  char* parity_buf = nullptr;
  uint64_t control_word = 0;
  uint64_t control_reset_word = 0;
  uint32_t recv_credit = 0;
  uint32_t send_credit = 0;
  uint32_t incomplete_recv = 0;
  int32_t incomplete_consumed = 0;
  ibv_wc incomplete_wc{};
  uint32_t num_used_send_bufs = 0;
  std::pair<ibv_pd*, ibv_mr*> zcopy_mem_ctx{nullptr, nullptr};
  iovec* zcopy_iov = nullptr;
  uint32_t* zcopy_index_list = nullptr;
  uint32_t num_zcopy_held = 0;
  bool zcopy_enabled = false;
  std::atomic<uint64_t> next_rdma_wr_id{1024};
  SharedMutex rdma_completion_lock;
  std::unordered_set<uint64_t> rdma_completion_map;
  std::unordered_map<uint64_t, ibv_mr*> buf_key_map;
};

struct IBVSocket {
  RdmaVerbs* verbs = nullptr;
  rdma_event_channel* cm_channel = nullptr;
  rdma_cm_id* cm_id = nullptr;
  IBVCommDest local_dest;
  IBVCommDest* remote_dest = nullptr;
  IBVCommContext* comm_ctx = nullptr;
  int epoll_fd = -1;
  bool send_notify_mode = false;
  bool timeout_log = true;
  uint64_t rdma_window_kb = 64;
  uint32_t wait_slice_ms = 1000;
  bool sock_valid = false;
  int32_t err_state = 0;
  std::deque<rdma_cm_event*>* delayed_events = nullptr;
  uint8_t type_of_service = 0;
  // An accepted connection that ibvsock_accept has handed to its owner: from
  // then on the owner alone frees it.
  bool handed_out = false;
};

// Construction and accessors.
IBVSocket* ibvsock_construct();
void ibvsock_init(IBVSocket* sock);
void ibvsock_destruct(IBVSocket* sock);
void ibvsock_uninit(IBVSocket* sock);
bool ibvsock_get_sock_valid(IBVSocket* sock);
int ibvsock_get_recv_completion_fd(IBVSocket* sock);
int ibvsock_get_conn_manager_fd(IBVSocket* sock);
void ibvsock_set_type_of_service(IBVSocket* sock, uint8_t tos);
void ibvsock_set_send_notify_mode(IBVSocket* sock, bool notify);
void ibvsock_set_timeout_log(IBVSocket* sock, bool log);
void ibvsock_set_zcopy_flag(IBVSocket* sock, IBVCommConfig* cfg);

// Set-up and teardown. Addresses are IPv4 in network order, ports in host
// order.
bool ibvsock_bind(IBVSocket* sock, uint16_t port);
bool ibvsock_bind_to_addr(IBVSocket* sock, in_addr_t ipv4, uint16_t port);
bool ibvsock_listen(IBVSocket* sock);
// kIbvConnOk, kIbvConnRejected or kIbvConnFailed; `cfg->buf_num` is capped
// in place.
int ibvsock_conn_by_ip(IBVSocket* sock, const in_addr* addr, uint16_t port, IBVCommConfig* cfg,
                       int conn_timeout_ms);
bool ibvsock_conn_by_name(IBVSocket* sock, const char* host, uint16_t port, IBVCommConfig* cfg, int conn_timeout_ms);
// kIbvAcceptError, kIbvAcceptEventHandled (*out null) or
// kIbvAcceptEstablished (*out the new socket, addr and addrlen filled).
// Refuses a socket that is not listening.
int ibvsock_accept(IBVSocket* listen_sock, IBVSocket** out, sockaddr* addr, socklen_t* addrlen);

// Data path. Byte counts on success; -1 broken or a re-post failed; -110 a
// wait timed out; -70 the connection failed during the call.
int64_t ibvsock_send(IBVSocket* sock, const void* buf, uint64_t len, int flags);
int64_t ibvsock_zcopy_send(IBVSocket* sock, const void* buf, uint64_t len, int flags, void* mem_ctx);
int64_t ibvsock_recvT(IBVSocket* sock, void* dst, uint64_t len, int flags, int timeout_ms);
int64_t ibvsock_recv(IBVSocket* sock, void* dst, uint64_t len, int flags);
int64_t ibvsock_zcopy_recvT(IBVSocket* sock, iovec** iov_out, uint64_t len, int flags, int timeout_ms);
int ibvsock_zcopy_post_recvs(IBVSocket* sock);
void ibvsock_recv_buf_info(IBVSocket* sock, uint32_t* count_out, uint32_t* size_out);
void* ibvsock_get_mem_ctx(IBVSocket* sock);
void ibvssock_get_parity_buf_info(IBVSocket* sock, char** buf_out, uint32_t* size_out);
// 1 data ready, 0 nothing, -1 broken.
int ibvsock_nonblock_recv_check(IBVSocket* sock);
bool ibvsock_chk_delayed_events(IBVSocket* sock);
int ibvsock_read(IBVSocket* sock, void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey,
                 uint64_t remote_addr, uint32_t rkey);
int ibvsock_write(IBVSocket* sock, void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey,
                  uint64_t remote_addr, uint32_t rkey);
int ibvsock_readv(IBVSocket* sock, void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                  uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey);
int ibvsock_writev(IBVSocket* sock, void* local_base, int count, const uint64_t* local_addrs,
                   const uint32_t* lengths, uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey);
// 0 healthy, -1 broken.
int ibvsock_check_conn(IBVSocket* sock);
bool ibvsock_shutdown(IBVSocket* sock);

// Device queries.
bool ibvsock_rdma_devs_exist();
int ibvsock_fork_init_once();
bool is_hca_state_up(ibv_context* device);
bool is_hca_link_layer_eth(ibv_context* device);

// The engine's internal steps, shared by its two source files and reached by
// tests.
namespace ibvsock_internal {
// Null data or fewer than 36 bytes: WARN and false; a wrong magic or
// version: false silently. On success *out is a heap copy the caller owns.
bool parse_comm_dest(const void* data, size_t length, IBVCommDest** out);
void init_comm_dest(IBVCommContext* ctx, IBVCommDest* dest);
bool create_comm_ctx(IBVSocket* sock, rdma_cm_id* cm_id, IBVCommConfig* cfg, IBVCommContext** out);
void cleanup_comm_ctx(RdmaVerbs& verbs, rdma_cm_id* cm_id, IBVCommContext* ctx, int epoll_fd);
bool init_epollfd(IBVSocket* sock);
void close_sock(IBVSocket* sock);
bool get_buff_key(IBVSocket* sock, IBVCommContext* ctx, uint64_t addr, uint32_t* lkey);
const char* wc_status_str(int status);
// The number of a connection-manager event and its name. Newer connection
// managers send numbers the enumeration of this build does not list, so the
// number is read as a plain integer.
int cm_event_number(const rdma_cm_event* event);
const char* cm_event_name(const rdma_cm_event* event);
IbvDevice* get_rdma_dev(RdmaVerbs& verbs, ibv_context* context);
void put_rdma_dev(RdmaVerbs& verbs, IbvDevice* dev);
int post_recv(IBVSocket* sock, IBVCommContext* ctx, uint32_t index);
int wait4total_send_complete(IBVSocket* sock, uint32_t num_sends, uint32_t num_writes, uint32_t num_reads);
int post_read(IBVSocket* sock, IBVCommDest* dest, ibv_mr* mr, void* buf, uint32_t len);
}  // namespace ibvsock_internal
