/*
 * Talks to an etcd cluster over gRPC: finds the leader, holds one set of stubs on the chosen
 * channel, and runs reads, transactions, leases and watches through them. Init replaces the stubs
 * under the exclusive lock, while calls hold mutex_ shared as long as they use one. Key-value
 * calls pass through DoWithRetry, which marks the channel as broken after a cycle of failures; the
 * caller then rebuilds it through Init or waits until another thread has done so, depending on
 * `in_main`. Watches keep the shared lock for the life of their stream, so taking the exclusive
 * lock cancels them first.
 */
#include "etcd/Client.h"

#include <errno.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/config/ICommonConfig.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StringTk.h"
#include "etcd/CreateChannelWork.h"
#include "etcd/DeviceMutator.h"
#include "etcd/SynchronizedCreateChan.h"
#include "net/sock/NetworkCard.h"

namespace etcd {

namespace {

// Monotonic, so that waits measured with it do not change when the wall clock is set.
int64_t CoarseNowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepSeconds(int seconds) {
  if (seconds <= 0) return;
  timespec left{seconds, 0};
  // An interrupted nanosleep stores the remaining time in `left`, so the next round sleeps just
  // the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void WriteStdout(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// The gRPC codes worth another attempt: the transient ones, and those a
// rebuilt channel (or a new leader) may cure. NOT_FOUND, ALREADY_EXISTS,
// PERMISSION_DENIED and FAILED_PRECONDITION answer the request itself.
bool IsRetried(int code) {
  // 16 (UNAUTHENTICATED) is included because a rebuild authenticates again and may bring a new
  // token. 0 takes the default branch, which is how a success ends the retry loop.
  switch (code) {
    case -2: case 1: case 2: case 3: case 4: case 8: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
      return true;
    default:
      return false;
  }
}

// The CIDR id of a work that belongs to no network plane.
constexpr unsigned kNoCidr = 0xFFFFFFFF;

const std::string kMsgChannelProblem = "Channel has problem";

}  // namespace

// Cancels the running watches before it waits for mutex_, and makes
// watches that start while it waits cancel themselves: a watch holds the
// lock shared for as long as its stream lives, which may be for ever.
class SCOPED_CAPABILITY Client::ExclusiveLock {
 public:
  explicit ExclusiveLock(Client* client) ACQUIRE(client->mutex_) : client_(client) {
    {
      // Counting the waiter and cancelling happen under one hold of watch_mutex_. A watch
      // therefore registers either before, and is cancelled by the loop, or after, and sees the
      // count and cancels itself.
      ScopedLock watch_lock(client->watch_mutex_);
      ++client->exclusive_waiters_;
      for (grpc::ClientContext* ctx : client->watches_) ctx->TryCancel();
    }
    // Taken without watch_mutex_: a cancelled watch needs that mutex to leave watches_ before it
    // gives up its shared lock, so holding it here would deadlock.
    client->mutex_.Lock();
    ScopedLock watch_lock(client->watch_mutex_);
    // Lowered once mutex_ is held; from then on new watches block on mutex_ itself.
    --client->exclusive_waiters_;
  }
  ~ExclusiveLock() RELEASE() { client_->mutex_.Unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  Client* const client_;
};

Client::ClusterInfo::ClusterInfo(const std::vector<std::string>& uris) : raw_uris(uris) {
  for (const auto& uri : uris) {
    size_t sep = uri.find("://");
    endpoints.push_back(sep == std::string::npos ? uri : uri.substr(sep + 3));
    member_ids.push_back(0);
  }
}

Client::Client(Settings settings)
    : timeout_sec_(settings.timeout_sec),
      max_retry_(settings.max_retry),
      app_(settings.app),
      rebuild_wait_ms_(settings.rebuild_wait_ms),
      parallel_search_ms_(settings.parallel_search_ms),
      now_ms_(settings.now_ms ? std::move(settings.now_ms) : CoarseNowMs),
      sleep_seconds_(settings.sleep_seconds ? std::move(settings.sleep_seconds) : SleepSeconds),
      watch_out_(settings.watch_out ? std::move(settings.watch_out) : WriteStdout),
      cluster_info_(settings.uris),
      master_key_(std::move(settings.master_key)),
      master_value_(std::move(settings.master_value)) {
  // DoWithRetry makes max_retry_ - 1 calls per cycle, so 2 is the smallest value that makes one.
  if (max_retry_ < 2)
    throw InvalidConfigException(fmt::format("etcd client max_retry={} is below 2: a retry cycle would make no call",
                                             max_retry_));
}

Client::~Client() {
  // Ends running watches and waits until their threads have left the lock.
  ExclusiveLock lock(this);
}

size_t Client::active_watches() const {
  ScopedLock lock(watch_mutex_);
  return watches_.size();
}

// Without an app the node counts as not being master.
bool Client::LocalNodeIsMaster() const { return app_ != nullptr && app_->local_node_is_master(); }

// Computes the exclusive end of the range that holds every key with this prefix, by raising the
// last byte that can be raised: "ab" gives "ac", and "a" followed by 0xff gives "b". If no byte
// can be raised the answer is a single zero byte, which etcd reads as "to the end of the key
// space". An empty prefix gives that too, so the callers here refuse one beforehand.
std::string Client::PrefixRangeEnd(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    auto last = static_cast<unsigned char>(end.back());
    if (last < 0xff) {
      end.back() = static_cast<char>(last + 1);
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');
}

std::string Client::leader_uri() const {
  SharedLock lock(mutex_);
  return leader_uri_;
}

std::string Client::token() const {
  SharedLock lock(mutex_);
  return token_;
}

// gRPC takes an absolute deadline, so this has to run anew for each attempt, with a context of its
// own. Authenticate passes false because it is the call that obtains the token.
void Client::SetDeadline(grpc::ClientContext* ctx, bool with_token) const {
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(timeout_sec_));
  if (with_token && !token_.empty()) ctx->AddMetadata("token", token_);
}

// Collects the names of local interfaces whose network contains the endpoint's host. The set stays
// empty when there is no app, no interface list or no IPv4 host, and Connect then leaves the
// choice of interface to the system.
void Client::GetDevices(const std::string& endpoint, std::set<std::string>* devices) const {
  if (app_ == nullptr) return;
  std::vector<std::string> parts;
  StringTk::explode(endpoint, ':', &parts);
  if (parts.empty()) return;
  const std::string& host = parts[0];
  if (NetworkCard::ipToBinary(host) == 0) return;  // not an IPv4 literal: no interface can hold it
  NicAddressListPtr nics = app_->local_nic_list_ptr();
  if (!nics) return;
  for (const auto& nic : *nics) {
    // Interfaces with a nonzero state or without an IPv4 address are passed over.
    if (nic.state.load() != 0 || nic.ip.type != IPADDR_IPV4) continue;
    std::string address = fmt::format("{}.{}.{}.{}", nic.ip.addr[0], nic.ip.addr[1], nic.ip.addr[2], nic.ip.addr[3]);
    // With a prefix_len of 24, at least 24 bits of the two addresses have to match.
    if (NetworkCard::CountMatchingBits(host, address) >= nic.prefix_len) devices->insert(nic.name);
  }
}

// Shared by both ways of connecting, so the message limits do not depend on which one was used.
grpc::ChannelArguments Client::BaseArguments() const {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxMessageBytes);
  args.SetMaxSendMessageSize(kMaxMessageBytes);
  return args;
}

// Waits until the channel is usable. A new gRPC channel is idle, and GetState(true) is what starts
// the connection attempt. Each step ends after one second or at a state change, so the wait lasts
// at most about timeout_sec_ seconds, and fewer when the state changes often. A transient failure
// ends it at once, although gRPC would go on trying by itself.
bool Client::WaitReady(grpc::Channel* channel) const {
  grpc_connectivity_state state = channel->GetState(true);
  for (int step = 0; step < timeout_sec_; ++step) {
    channel->WaitForStateChange(state, std::chrono::system_clock::now() + std::chrono::seconds(1));
    state = channel->GetState(false);
    if (state == GRPC_CHANNEL_READY) return true;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) return false;
  }
  return false;
}

std::shared_ptr<grpc::Channel> Client::BindNicConnect(const std::string& endpoint, const std::string& device) const {
  LOG(GENERAL, INFO, "Try to connect {} by device {}", endpoint, device);
  grpc::ChannelArguments args = BaseArguments();
  // Has to be among the arguments before the channel is created, because gRPC opens the sockets
  // itself and applies the mutator to them.
  args.SetSocketMutator(NewDeviceMutator(device));
  auto channel = grpc::CreateCustomChannel(endpoint, grpc::InsecureChannelCredentials(), args);
  if (!WaitReady(channel.get())) return nullptr;
  return channel;
}

std::shared_ptr<grpc::Channel> Client::DefConnect(const std::string& endpoint) const {
  LOG(GENERAL, INFO, "Try to connect {}", endpoint);
  auto channel = grpc::CreateCustomChannel(endpoint, grpc::InsecureChannelCredentials(), BaseArguments());
  if (!WaitReady(channel.get())) {
    LOG(GENERAL, INFO, "Failed to connect {}", endpoint);
    return nullptr;
  }
  return channel;
}

// Asks the member for its status, since a ready channel proves a transport connection but not that
// etcd answers on it. Returns the same channel, or nullptr when the call fails.
std::shared_ptr<grpc::Channel> Client::HealthChecked(std::shared_ptr<grpc::Channel> channel,
                                                     const std::string& endpoint) const {
  auto stub = etcdserverpb::Maintenance::NewStub(channel);
  etcdserverpb::StatusResponse response;
  Status status = StatusClusterMultiWork(&response, stub.get());
  if (!status.ok()) {
    LOG(GENERAL, WARN, "Failed to check etcd endpoint health and reset channel status err={} uri={}",
        status.ToString(), endpoint);
    return nullptr;
  }
  return channel;
}

std::shared_ptr<grpc::Channel> Client::Connect(const std::string& endpoint, const std::string& device) const {
  auto channel = BindNicConnect(endpoint, device);
  if (!channel) return nullptr;
  return HealthChecked(std::move(channel), endpoint);
}

// Tries the matching interfaces in name order and returns the first channel that connects and
// passes the health call. If none does, the answer is nullptr, with no attempt over an unbound
// socket. An endpoint without a matching interface is connected directly and skips the health
// call.
std::shared_ptr<grpc::Channel> Client::Connect(const std::string& endpoint) const {
  std::set<std::string> devices;
  GetDevices(endpoint, &devices);
  if (devices.empty()) return DefConnect(endpoint);
  for (const auto& device : devices) {
    auto channel = Connect(endpoint, device);
    if (channel) return channel;
  }
  return nullptr;
}

// Takes no lock and uses the member stub, so the caller must hold mutex_ and have set
// cluster_stub_. StatusClusterNolock needs the same with maintenance_stub_.
Status Client::MemberListNolock(etcdserverpb::MemberListResponse* response) const {
  return MemberListMultiWork(response, cluster_stub_.get());
}

Status Client::StatusClusterNolock(etcdserverpb::StatusResponse* response) const {
  return StatusClusterMultiWork(response, maintenance_stub_.get());
}

Status Client::MemberListMultiWork(etcdserverpb::MemberListResponse* response,
                                   etcdserverpb::Cluster::Stub* stub) const {
  grpc::ClientContext ctx;
  SetDeadline(&ctx, true);
  return Status(stub->MemberList(&ctx, etcdserverpb::MemberListRequest(), response));
}

// The stub is a parameter so that a channel still under test, as in HealthChecked, can be queried
// without touching the client's own stubs.
Status Client::StatusClusterMultiWork(etcdserverpb::StatusResponse* response,
                                      etcdserverpb::Maintenance::Stub* stub) const {
  grpc::ClientContext ctx;
  SetDeadline(&ctx, true);
  return Status(stub->Status(&ctx, etcdserverpb::StatusRequest(), response));
}

// Matches by the exact URL text and stores each id at the index of the configured URI. A URI that
// is spelled differently from what etcd reports gets no id.
void Client::LearnMemberIds(const etcdserverpb::MemberListResponse& members) {
  for (const auto& member : members.members()) {
    for (const auto& url : member.clienturls()) {
      for (size_t i = 0; i < cluster_info_.raw_uris.size(); ++i) {
        LOG(GENERAL, DBG, "Refresh members etcd_uri={} id={} raw_uri={} idx={}", url, member.id(),
            cluster_info_.raw_uris[i], i);
        if (url == cluster_info_.raw_uris[i]) {
          cluster_info_.member_ids[i] = member.id();
          LOG(GENERAL, INFO, "Set etcd url={} id={}", url, member.id());
          break;
        }
      }
    }
  }
}

// Walks the endpoints until one can name the leader. The first that answers supplies the member
// ids, its status supplies the leader's id, and the id's index gives the leader's endpoint. With
// three members and the leader at index 2, endpoint 0 already leads to a connection to endpoint 2.
// On success both output arguments are set; otherwise they stay untouched and need_reconnect_ is
// set.
void Client::SequentialConnect(std::shared_ptr<grpc::Channel>* channel, std::string* leader_uri) {
  const auto& endpoints = cluster_info_.endpoints;
  bool ids_known = false;
  std::shared_ptr<grpc::Channel> fallback;
  for (size_t idx = 0; idx < endpoints.size(); ++idx) {
    auto ch = Connect(endpoints[idx]);
    if (!ch) continue;
    fallback = ch;
    if (!ids_known) {
      // The member stub exists just for this one query and is dropped right after it; Init creates
      // the lasting ones.
      cluster_stub_ = etcdserverpb::Cluster::NewStub(ch);
      etcdserverpb::MemberListResponse members;
      Status status = MemberListNolock(&members);
      cluster_stub_.reset();
      if (!status.ok()) {
        LOG(GENERAL, WARN, "etcd member={} list err={}", endpoints[idx], status.ToString());
        continue;
      }
      LearnMemberIds(members);
    }
    maintenance_stub_ = etcdserverpb::Maintenance::NewStub(ch);
    etcdserverpb::StatusResponse cluster_status;
    Status status = StatusClusterNolock(&cluster_status);
    maintenance_stub_.reset();
    if (!status.ok()) {
      LOG(GENERAL, WARN, "etcd member={} status err={}", endpoints[idx], status.ToString());
      // The ids are already learned, so the next endpoint needs to answer the status call alone.
      ids_known = true;
      continue;
    }
    LOG(GENERAL, INFO, "Got etcd leader id={}", cluster_status.leader());
    for (size_t i = 0; i < cluster_info_.member_ids.size(); ++i) {
      if (cluster_info_.member_ids[i] != cluster_status.leader()) continue;
      LOG(GENERAL, INFO, "Found leader {}", endpoints[i]);
      // The member just asked is the leader itself, so its open channel is used as it is.
      if (i == idx) {
        *channel = ch;
        cluster_info_.leader_index = static_cast<int>(i);
        *leader_uri = endpoints[i];
        return;
      }
      auto probe = Connect(endpoints[i]);
      if (!probe) {
        LOG(GENERAL, INFO, "Failed to connect etcd by uri={} skip it", endpoints[i]);
        // Leaves this candidate; unless another entry has the same id, the search goes on with the
        // next endpoint.
        continue;
      }
      LOG(GENERAL, INFO, "Success to connect etcd by uri={}", endpoints[i]);
      probe.reset();
      auto leader_channel = Connect(endpoints[i]);
      if (leader_channel) {
        *channel = std::move(leader_channel);
        cluster_info_.leader_index = static_cast<int>(i);
        *leader_uri = endpoints[i];
      } else {
        // The leader was reachable a moment ago but not now. The member that was asked serves
        // instead, which works because etcd followers forward writes to the leader; leader_index
        // and `leader_uri` then name that follower.
        LOG(GENERAL, INFO, "Will use slave channel to {}", endpoints[idx]);
        *channel = fallback;
        cluster_info_.leader_index = static_cast<int>(idx);
        *leader_uri = endpoints[idx];
      }
      return;
    }
    ids_known = true;
  }
  LOG(ETCD, WARN, "Failed to found leader and set chan has problem");
  need_reconnect_ = true;
}

// Fetches the token that SetDeadline attaches to later calls. It writes token_, so the caller must
// hold mutex_ exclusively, as Init does. Without an app, a configuration or a user name nothing is
// sent. A refused login is logged and leaves token_ as it was, and Init still goes on to create
// the stubs.
void Client::Authenticate(const std::shared_ptr<grpc::Channel>& channel) {
  ICommonConfig* config = app_ != nullptr ? app_->common_config() : nullptr;
  if (config == nullptr) return;
  std::string user = config->etcd_user_name.Val();
  if (user.empty()) return;
  grpc::ClientContext ctx;
  SetDeadline(&ctx, false);
  auto stub = etcdserverpb::Auth::NewStub(channel);
  etcdserverpb::AuthenticateRequest request;
  request.set_name(user);
  request.set_password(config->etcd_user_password.Val());
  etcdserverpb::AuthenticateResponse response;
  grpc::Status status = stub->Authenticate(&ctx, request, &response);
  if (status.ok()) {
    token_ = response.token();
    LOG(GENERAL, INFO, "Authenticated to etcd as user {}", user);
  } else {
    LOG(GENERAL, WARN, "Failed to authenticate to etcd as user {} err={}", user, status.error_message());
  }
}

// Lets the control queue search for the leader with one work item per configured URI and waits at
// most parallel_search_ms_ for them to end.
void Client::ParallelConnect(MultiWorkQueue* queue, std::shared_ptr<grpc::Channel>* channel,
                             std::string* leader_uri) {
  // Held by shared_ptr so that both can outlive this method when an item is still running after
  // the timeout.
  auto record = std::make_shared<SynchronizedCreateChan>(cluster_info_.raw_uris);
  auto counter = std::make_shared<SynchronizedCounter>();
  for (uint64_t index = 0; index < record->work_count(); ++index)
    queue->AddDirectWork(new CreateChannelWork(index, this, record, counter), kNoCidr);
  bool ended = counter->TimedWaitForCount(static_cast<int>(record->work_count()),
                                          std::chrono::milliseconds(parallel_search_ms_));
  // Items that did not end in time must not use this client after Init.
  if (!ended) record->Abandon();
  // Both conditions must hold: a leader that was found does not count if some item has not ended
  // in time.
  if (!ended || !record->found_leader()) {
    LOG(GENERAL, WARN, "Failed to found leader in member={} and set chan has problem", record->uri());
    need_reconnect_ = true;
    return;
  }
  *channel = record->chan();
  *leader_uri = record->uri();
}

bool Client::Init() {
  // Taken before the flag is read, so that of several callers the first rebuilds and the rest find
  // the work done. It also ends running watches, even when there is nothing to rebuild.
  ExclusiveLock lock(this);
  if (!need_reconnect_) return true;
  std::shared_ptr<grpc::Channel> channel;
  std::string endpoint;
  MultiWorkQueue* control = app_ != nullptr ? app_->GetControlQueue() : nullptr;
  // The queue is used once the app has started; before that the search runs in the calling thread.
  if (control != nullptr && app_->app_start())
    ParallelConnect(control, &channel, &endpoint);
  else
    SequentialConnect(&channel, &endpoint);
  if (!channel) {
    need_reconnect_ = true;
    return false;
  }
  // A failed search has returned by now, so the key-value, watch and lease stubs of the earlier
  // channel are replaced only when there is a new one.
  kv_stub_.reset();
  watch_stub_.reset();
  lease_stub_.reset();
  maintenance_stub_.reset();
  cluster_stub_.reset();
  // Comes before the flag is cleared, so that calls on the new channel already carry the new
  // token.
  Authenticate(channel);
  kv_stub_ = etcdserverpb::KV::NewStub(channel);
  watch_stub_ = etcdserverpb::Watch::NewStub(channel);
  lease_stub_ = etcdserverpb::Lease::NewStub(channel);
  maintenance_stub_ = etcdserverpb::Maintenance::NewStub(channel);
  cluster_stub_ = etcdserverpb::Cluster::NewStub(channel);
  LOG(GENERAL, INFO, "Created channel to {}", endpoint);
  leader_uri_ = endpoint;
  // Cleared last, because DoWithRetry polls this flag without holding mutex_ and goes on as soon
  // as it is false.
  need_reconnect_ = false;
  return true;
}

}  // namespace etcd

namespace etcd {

// Runs `call` until it gives a final answer. With `in_main` the caller rebuilds a broken channel
// itself and gets the last error after one failed cycle. Without it the thread sleeps until
// another one has rebuilt the channel, then starts a new cycle; it gives up with -3 when this node
// is not master and with -2 when the wait has lasted too long.
Status Client::DoWithRetry(const std::function<grpc::Status()>& call, int line, const std::string& key,
                           bool in_main) {
  // Set at the first wait for another thread's rebuild; bounds every later
  // wait of this call too, so a channel that keeps failing after each
  // rebuild cannot hold the caller for ever.
  int64_t wait_deadline = -1;
  for (;;) {
    while (need_reconnect_) {
      if (in_main) {
        if (!Init()) return Status(-2, Status::kMsgNetErr);
        break;
      }
      if (!LocalNodeIsMaster()) return Status(-3, Status::kMsgMgmtNotMaster);
      int64_t now = now_ms_();
      // With rebuild_wait_ms_ = 5000 and a first wait at 1000, the limit is 6000 for this whole
      // call, however many cycles follow.
      if (wait_deadline < 0) wait_deadline = now + rebuild_wait_ms_;
      if (now >= wait_deadline) {
        LOG(GENERAL, WARN, "Gave up waiting for chan refresh after {}ms line={} key={}", rebuild_wait_ms_, line, key);
        return Status(-2, Status::kMsgNetErr);
      }
      LOG(GENERAL, INFO, "API call sleep and wait for chan refresh line={} key={}", line, key);
      sleep_seconds_(1);
    }

    Status last;
    for (int attempt = 0; attempt < max_retry_ - 1; ++attempt) {
      // Taken per attempt, so that a thread waiting for the exclusive lock can get in between two
      // attempts. It also keeps the stub used by `call` from being replaced meanwhile.
      SharedLock lock(mutex_);
      int64_t start = now_ms_();
      grpc::Status status = call();
      int64_t used = now_ms_() - start;
      int code = status.error_code();
      if (IsRetried(code)) {
        LOG(ETCD, WARN, "Got rpc err=({}, {}) leader={} in_main={} line={} key={} retry={} max_retry={} used={}ms",
            code, status.error_message(), leader_uri_, in_main, line, key, attempt + 1, max_retry_ - 1, used);
        last = Status(status);
        // Checked after each failure, so a node that lost its master role stops before the cycle
        // is used up.
        if (!in_main && !LocalNodeIsMaster()) return Status(-3, Status::kMsgMgmtNotMaster);
        continue;
      }
      if (used > 1000) {
        LOG(ETCDCLIENT, INFO,
            "IOTIMEO \"err=({}, {}) leader={} in_main={} line={} key={} retry={} max_retry={} used={}ms\"", code,
            status.error_message(), leader_uri_, in_main, line, key, attempt + 1, max_retry_ - 1, used);
      }
      // Reached by successes and by errors that concern the request itself, neither of which would
      // change on repetition.
      return Status(status);
    }

    {
      // The exclusive lock waits for calls in flight and cancels the watches on the failing
      // channel.
      ExclusiveLock lock(this);
      need_reconnect_ = true;
    }
    // The rebuild is left to the next call, which finds the flag set and runs Init.
    if (in_main) return last;
  }
}

Status Client::Get(etcdserverpb::RangeResponse* response, const std::string& key, bool prefix, bool in_main) {
  if (prefix && key.empty()) return Status(grpc::StatusCode::INVALID_ARGUMENT, "Empty prefix refused");
  etcdserverpb::RangeRequest request;
  request.set_key(key);
  if (prefix) {
    // The range excludes its end: for "jobs/" it runs up to "jobs0", as '0' follows '/' in ASCII.
    request.set_range_end(PrefixRangeEnd(key));
    request.set_sort_order(etcdserverpb::RangeRequest::ASCEND);
    request.set_sort_target(etcdserverpb::RangeRequest::KEY);
  }
  return DoWithRetry(
      [&] {
        // Created inside the lambda because a ClientContext serves one RPC, and a retry needs a
        // fresh one.
        grpc::ClientContext ctx;
        SetDeadline(&ctx, true);
        return kv_stub_->Range(&ctx, request, response);
      },
      __LINE__, key, in_main);
}

std::pair<Status, std::string> Client::Get(const std::string& key, bool in_main) {
  etcdserverpb::RangeResponse response;
  Status status = Get(&response, key, false, in_main);
  if (!status.ok()) return {status, ""};
  // etcd reports a missing key as a success without entries; this turns it into an error of its
  // own.
  if (response.kvs_size() == 0) return {Status(100, Status::kMsgKeyNotFound), ""};
  return {status, response.kvs(0).value()};
}

std::pair<Status, std::map<std::string, std::string>> Client::List(const std::string& prefix, bool in_main) {
  etcdserverpb::RangeResponse response;
  Status status = Get(&response, prefix, true, in_main);
  if (!status.ok()) return {status, {}};
  // An empty listing is reported as key not found too, so callers have to tell code 100 from a
  // real failure.
  if (response.kvs_size() == 0) return {Status(100, Status::kMsgKeyNotFound), {}};
  std::map<std::string, std::string> values;
  for (const auto& kv : response.kvs()) values.emplace(kv.key(), kv.value());
  return {status, std::move(values)};
}

// `line` and `key` serve the log lines of DoWithRetry; callers pass their own __LINE__ so that the
// log shows which operation failed.
Status Client::Txn(const etcdserverpb::TxnRequest& request, etcdserverpb::TxnResponse* response, int line,
                   const std::string& key, bool in_main) {
  return DoWithRetry(
      [&] {
        grpc::ClientContext ctx;
        SetDeadline(&ctx, true);
        return kv_stub_->Txn(&ctx, request, response);
      },
      line, key, in_main);
}

namespace {

// Makes the transaction depend on master_key still holding this client's value. etcd checks this
// and applies the writes in one atomic step, so a node that has lost the master role cannot write
// in between.
void AddMasterCompare(etcdserverpb::TxnRequest* request, const std::string& master_key,
                      const std::string& master_value) {
  auto* compare = request->add_compare();
  compare->set_result(etcdserverpb::Compare::EQUAL);
  compare->set_target(etcdserverpb::Compare::VALUE);
  compare->set_key(master_key);
  compare->set_value(master_value);
}

// Adds to the success branch, which etcd also runs when a transaction has no compare. Lease 0
// attaches no lease.
void AddPut(etcdserverpb::TxnRequest* request, const std::string& key, const std::string& value, int64_t lease,
            bool prev_kv) {
  auto* put = request->add_success()->mutable_request_put();
  put->set_key(key);
  put->set_value(value);
  put->set_lease(lease);
  put->set_prev_kv(prev_kv);
}

void AddDelete(etcdserverpb::TxnRequest* request, const std::string& key, bool prefix) {
  auto* del = request->add_success()->mutable_request_delete_range();
  del->set_key(key);
  // Without a range end etcd deletes exactly the one key.
  if (prefix) del->set_range_end(Client::PrefixRangeEnd(key));
}

}  // namespace

Status Client::Set(const std::string& key, const std::string& value, int64_t lease) {
  etcdserverpb::TxnRequest request;
  AddMasterCompare(&request, master_key_, master_value_);
  AddPut(&request, key, value, lease, false);
  etcdserverpb::TxnResponse response;
  Status status = Txn(request, &response, __LINE__, key, false);
  // A failed compare is not an RPC error: the status is OK and succeeded() is false, so both have
  // to be looked at.
  if (status.ok() && !response.succeeded()) {
    LOG(GENERAL, INFO, "Compare failed key={}", key);
    return Status(-3, Status::kMsgMgmtNotMaster);
  }
  return status;
}

// Has no compare and thus writes whether or not this node is master; succeeded() needs no check
// here.
Status Client::SimpleSet(const std::string& key, const std::string& value, int64_t lease, bool in_main) {
  etcdserverpb::TxnRequest request;
  AddPut(&request, key, value, lease, false);
  etcdserverpb::TxnResponse response;
  return Txn(request, &response, __LINE__, key, in_main);
}

Status Client::Add(const std::string& key, const std::string& value, int64_t lease, bool in_main) {
  etcdserverpb::TxnRequest request;
  auto* compare = request.add_compare();
  compare->set_result(etcdserverpb::Compare::EQUAL);
  compare->set_target(etcdserverpb::Compare::VERSION);
  compare->set_key(key);
  // Version 0 means that the key does not exist. Deleting a key resets its version, so it can be
  // added again afterwards.
  compare->set_version(0);
  AddPut(&request, key, value, lease, true);
  etcdserverpb::TxnResponse response;
  Status status = Txn(request, &response, __LINE__, key, in_main);
  if (status.ok() && !response.succeeded()) return Status(105, Status::kMsgKeyAlreadyExists);
  return status;
}

// Deletes under the same master condition as Set. Removing a key that does not exist is still OK,
// since the number of deleted keys is not examined.
Status Client::Remove(const std::string& key, bool prefix, bool in_main) {
  if (prefix && key.empty()) return Status(grpc::StatusCode::INVALID_ARGUMENT, "Empty prefix refused");
  etcdserverpb::TxnRequest request;
  AddMasterCompare(&request, master_key_, master_value_);
  AddDelete(&request, key, prefix);
  etcdserverpb::TxnResponse response;
  Status status = Txn(request, &response, __LINE__, key, in_main);
  if (status.ok() && !response.succeeded()) {
    LOG(GENERAL, INFO, "Compare failed key={}", key);
    return Status(-3, Status::kMsgMgmtNotMaster);
  }
  return status;
}

Status Client::SimpleRemove(const std::string& key, bool prefix, bool in_main) {
  if (prefix && key.empty()) return Status(grpc::StatusCode::INVALID_ARGUMENT, "Empty prefix refused");
  etcdserverpb::TxnRequest request;
  AddDelete(&request, key, prefix);
  etcdserverpb::TxnResponse response;
  return Txn(request, &response, __LINE__, key, in_main);
}

Status Client::LeaseGrant(int32_t ttl, int64_t id) {
  etcdserverpb::LeaseGrantRequest request;
  request.set_ttl(ttl);
  // When the id is left unset, etcd chooses one.
  if (id != 0) request.set_id(id);
  etcdserverpb::LeaseGrantResponse response;
  grpc::ClientContext ctx;
  SharedLock lock(mutex_);
  // A client whose channel was never built has no stub to call.
  if (!lease_stub_) return Status(-2, kMsgChannelProblem);
  SetDeadline(&ctx, true);
  return Status(lease_stub_->LeaseGrant(&ctx, request, &response));
}

// Renews a lease once: opens the bidirectional stream, sends one request, reads one reply and
// closes. It is tried a single time, without DoWithRetry.
Status Client::LeaseKeepAlive(int64_t id) {
  // Tested before the lock is requested, so a renewal during a rebuild returns at once instead of
  // blocking.
  if (need_reconnect_) {
    LOG(GENERAL, INFO, "Ignore lease keepalive as channel has problem");
    return Status(-2, kMsgChannelProblem);
  }
  grpc::ClientContext ctx;
  SharedLock lock(mutex_);
  if (!lease_stub_) return Status(-2, kMsgChannelProblem);
  SetDeadline(&ctx, true);
  auto stream = lease_stub_->LeaseKeepAlive(&ctx);
  etcdserverpb::LeaseKeepAliveRequest request;
  request.set_id(id);
  if (!stream->Write(request)) {
    // Finish so the broken stream is torn down before it is dropped.
    stream->Finish();
    return Status(-2, Status::kMsgNetErr);
  }
  // Tells the server that no more requests follow, so that it can end the stream and Finish can
  // return.
  stream->WritesDone();
  etcdserverpb::LeaseKeepAliveResponse response;
  stream->Read(&response);
  grpc::Status finished = stream->Finish();
  if (!finished.ok()) return Status(finished);
  // etcd answers with a TTL of 0 when the lease is gone. 5 is the number of gRPC's NOT_FOUND.
  if (response.ttl() == 0) return Status(5, "Lease expired");
  return Status(0, finished.error_message());
}

// Blocks the calling thread and prints events until the stream ends, by cancellation or by an
// error. The caller is not told why it ended and has to start a new watch itself, for example
// after a rebuild.
void Client::Watch(const std::string& key, int64_t start_revision, bool prefix) {
  if (prefix && key.empty()) {
    LOG(GENERAL, WARN, "Refused to watch an empty prefix");
    return;
  }
  etcdserverpb::WatchRequest request;
  auto* create = request.mutable_create_request();
  create->set_key(key);
  if (prefix) create->set_range_end(PrefixRangeEnd(key));
  create->set_start_revision(start_revision);
  create->set_prev_kv(true);

  // Declared before the context so that the lock is released last, after
  // the context has left watches_.
  SharedLock lock(mutex_);
  grpc::ClientContext ctx;
  {
    ScopedLock watch_lock(watch_mutex_);
    watches_.insert(&ctx);
    // A thread waits for the exclusive lock: give way at once.
    if (exclusive_waiters_ > 0) ctx.TryCancel();
  }
  // Before the first successful Init there is no stub, and the method just deregisters and
  // returns.
  if (watch_stub_) {
    auto stream = watch_stub_->Watch(&ctx);
    if (stream->Write(request)) {
      etcdserverpb::WatchResponse response;
      while (stream->Read(&response)) {
        std::string lines;
        // Responses without events, such as the confirmation that the watch was created, print
        // nothing.
        for (const auto& event : response.events()) {
          lines += fmt::format("\tkey: {}\n", key);
          lines += fmt::format("\te.key: {}\n", event.kv().key());
          lines += fmt::format("\tevents_size: {}\n", response.events_size());
        }
        if (!lines.empty()) watch_out_(lines);
      }
    }
    stream->WritesDone();
    stream->Finish();
  }
  // The context must leave watches_ before it goes out of scope; otherwise ExclusiveLock could
  // cancel a destroyed object.
  ScopedLock watch_lock(watch_mutex_);
  watches_.erase(&ctx);
}

}  // namespace etcd
