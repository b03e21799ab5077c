#include "etcd/Client.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "app/AbstractApp.h"
#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "etcd/DeviceMutator.h"
#include "net/nic/NicDiscovery.h"

namespace etcd {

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
      cluster_info_(settings.uris),
      master_key_(std::move(settings.master_key)),
      master_value_(std::move(settings.master_value)) {}

Client::~Client() = default;

std::string Client::leader_uri() const {
  std::shared_lock lock(mutex_);
  return leader_uri_;
}

std::string Client::token() const {
  std::shared_lock lock(mutex_);
  return token_;
}

void Client::SetDeadline(grpc::ClientContext* ctx, bool with_token) const {
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(timeout_sec_));
  if (with_token && !token_.empty()) ctx->AddMetadata("token", token_);
}

void Client::GetDevices(const std::string& endpoint, std::set<std::string>* devices) const {
  if (app_ == nullptr) return;
  std::vector<std::string> parts;
  StringTk::explode(endpoint, ':', &parts);
  if (parts.empty()) return;
  const std::string& host = parts[0];
  if (NicDiscovery::ipToBinary(host) == 0) return;  // not an IPv4 literal: no interface can hold it
  NicAddressListPtr nics = app_->local_nic_list_ptr();
  if (!nics) return;
  for (const auto& nic : *nics) {
    if (nic.state.load() != 0 || nic.ip.type != IPADDR_IPV4) continue;
    std::string address = fmt::format("{}.{}.{}.{}", nic.ip.addr[0], nic.ip.addr[1], nic.ip.addr[2], nic.ip.addr[3]);
    if (NicDiscovery::CountMatchingBits(host, address) >= nic.prefix_len) devices->insert(nic.name);
  }
}

grpc::ChannelArguments Client::BaseArguments() const {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxMessageBytes);
  args.SetMaxSendMessageSize(kMaxMessageBytes);
  return args;
}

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

Status Client::StatusClusterMultiWork(etcdserverpb::StatusResponse* response,
                                      etcdserverpb::Maintenance::Stub* stub) const {
  grpc::ClientContext ctx;
  SetDeadline(&ctx, true);
  return Status(stub->Status(&ctx, etcdserverpb::StatusRequest(), response));
}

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

void Client::SequentialConnect(std::shared_ptr<grpc::Channel>* channel, std::string* leader_uri) {
  const auto& endpoints = cluster_info_.endpoints;
  bool ids_known = false;
  std::shared_ptr<grpc::Channel> fallback;
  for (size_t idx = 0; idx < endpoints.size(); ++idx) {
    auto ch = Connect(endpoints[idx]);
    if (!ch) continue;
    fallback = ch;
    if (!ids_known) {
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
      ids_known = true;
      continue;
    }
    LOG(GENERAL, INFO, "Got etcd leader id={}", cluster_status.leader());
    for (size_t i = 0; i < cluster_info_.member_ids.size(); ++i) {
      if (cluster_info_.member_ids[i] != cluster_status.leader()) continue;
      LOG(GENERAL, INFO, "Found leader {}", endpoints[i]);
      if (i == idx) {
        *channel = ch;
        cluster_info_.leader_index = static_cast<int>(i);
        *leader_uri = endpoints[i];
        return;
      }
      auto probe = Connect(endpoints[i]);
      if (!probe) {
        LOG(GENERAL, INFO, "Failed to connect etcd by uri={} skip it", endpoints[i]);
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

bool Client::Init() {
  std::unique_lock lock(mutex_);
  if (!need_reconnect_) return true;
  std::shared_ptr<grpc::Channel> channel;
  std::string endpoint;
  SequentialConnect(&channel, &endpoint);
  if (!channel) {
    need_reconnect_ = true;
    return false;
  }
  kv_stub_.reset();
  watch_stub_.reset();
  lease_stub_.reset();
  maintenance_stub_.reset();
  cluster_stub_.reset();
  Authenticate(channel);
  kv_stub_ = etcdserverpb::KV::NewStub(channel);
  watch_stub_ = etcdserverpb::Watch::NewStub(channel);
  lease_stub_ = etcdserverpb::Lease::NewStub(channel);
  maintenance_stub_ = etcdserverpb::Maintenance::NewStub(channel);
  cluster_stub_ = etcdserverpb::Cluster::NewStub(channel);
  LOG(GENERAL, INFO, "Created channel to {}", endpoint);
  leader_uri_ = endpoint;
  need_reconnect_ = false;
  return true;
}

}  // namespace etcd
