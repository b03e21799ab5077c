#include "app/App.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include <sys/resource.h>

#include "api/GrpcServer.h"
#include "app/AgentMessageFactory.h"
#include "app/AppMasters.h"
#include "app/AppNodeEnv.h"
#include "app/CoreSyncCreator.h"
#include "app/DynamicSettings.h"
#include "app/LocalNodeInfo.h"
#include "app/MgrConfigSource.h"
#include "app/Version.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/config/Config.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Thread.h"
#include "common/threading/TimerQueue.h"
#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Logger.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/ThreadName.h"
#include "net/messages/CatalogueCreator.h"
#include "net/msg/NetMessageFactory.h"
#include "net/rdma/RDMASocket.h"
#include "net/rdma/RdmaNicProbe.h"
#include "net/rpc/ClusterMap.h"
#include "net/sock/NetFilter.h"
#include "net/udp/AckCache.h"
#include "net/udp/UDPServer.h"
#include "nodes/LocalNodeConnPool.h"
#include "nodes/LocalRequestHandler.h"
#include "nodes/MgrDiscovery.h"
#include "nodes/NicDetectorV2.h"
#include "nodes/NodeUdpSend.h"
#include "nodes/SocketConnDetector.h"
#include "nodes/sync/AppRefreshHooks.h"
#include "nodes/sync/ClusterMapRemoval.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "nodes/sync/CoreSync.h"
#include "nodes/sync/NodeListRequestor.h"
#include "nodes/sync/NodeStoreClients.h"
#include "quota/ProjectQuotaTaskEngineCreator.h"
#include "recycle/RecycleLoopCreator.h"
#include "recycle/RecycleWorkLoop.h"
#include "recycle/RecycleWorkers.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3IO.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkWorkers.h"
#include "stats/DataRequestorIOStats.h"
#include "stats/SlaDataRequestor.h"
#include "stats/StatsModulesCreator.h"
#include "stats/StatsOperator.h"
#include "task/PreloadTaskEngineCreator.h"
#include "task/TaskEngine.h"

namespace {

constexpr uint64_t kWorkerBufLen = 1048576;
constexpr unsigned kNicDetectWorkers = 8;
constexpr int kFirstConfigCycleMs = 1000;
constexpr int kFirstNetworkCheckMs = 2000;
constexpr int kFirstReConnectAwsMs = 60000;
constexpr int kFirstDropIdleAwsMs = 180000;

void PrintConfigErrorFrame(const char* text) {
  std::fprintf(stderr, "\nError: %s\n\nlorm-agent version: %s\nRefer to the default config file (%s)\n\n", text,
               AgentVersion(), "/etc/lorm/lorm-agent.conf");
  std::fflush(stderr);
}

void PrintFatalErrorFrame(const char* text) {
  std::fprintf(stderr, "\nUnrecoverable error: %s\n\n", text);
  std::fflush(stderr);
}

// A filter from the network lines of an existing file; empty otherwise.
std::unique_ptr<NetFilter> FilterFromFile(const std::string& path) {
  auto filter = std::make_unique<NetFilter>();
  if (path.empty() || access(path.c_str(), F_OK) != 0) return filter;
  std::list<std::string> lines;
  ICommonConfig::LoadFileToStrings(path.c_str(), lines);
  filter->ParsefilterList(lines);
  return filter;
}

}  // namespace

App::App(int argc, char** argv, AppPlatform platform)
    : IApp("main"),
      argc_(argc),
      argv_(argv),
      platform_(std::move(platform)),
      work_env_{.init_common = [this] { InitCommon(); },
                .stopping = [this] { return IsTerminating(); },
                .inode_quota = [this](uint64_t id) { return IsExceededInodeProjQuota(id); }} {
  SetPrefixMode(true);
  config_source_ = std::make_unique<MgrConfigSource>([this] { return RefMasterMgr(0); });
}

// The members end in the reverse order of their declaration, which App.h
// keeps for exactly that: the modules first, the API server before all of
// them, the stores' nodes before the local node, its handler and the node
// environment, and the log last.
App::~App() = default;

void App::EndLog() {
  Logger::logger_.reset();
}

void App::EndS3Parser() {
  tiering::S3IO::CleanupParser();
}

const NodeEnv* App::node_env() const {
  return node_env_.get();
}

ICommonConfig* App::common_config() {
  return config_.get();
}

void App::Run() {
  try {
    config_ = std::make_unique<Config>(argc_, argv_);
    runNormal();
  } catch (InvalidConfigException& e) {
    PrintConfigErrorFrame(e.what());
    LOG(GENERAL, FATAL, "err={}", e.what());
    app_result_ = 1;
  } catch (std::exception& e) {
    PrintFatalErrorFrame(e.what());
    LOG(GENERAL, FATAL, "err={}", e.what());
    app_result_ = 3;
  }
}

void App::runNormal() {
  initDataObjects();
  if (config_->ClusterAddr().empty()) throw InvalidConfigException("cluster addr undefined");
  if (!SysInfo::EnableCoreDump(platform_.sys)) throw InvalidConfigException("Failed to enable core dump.");
  IncreaseRlimitNrFd(config_.get(), platform_.rlimit);
  InitCidrSubnet();
  if (!config_->enable_multi_channel.Val() &&
      NicDiscovery::MutiIpInSameCidr(*local_nic_list_, sync_nic_list_ptr().get(),
                                     [this](const IpAddr& ip) { return QueryCidrByIp(ip); })) {
    LOG(GENERAL, INFO, "update enable_multi_channel value=true");
    config_->enable_multi_channel.SetUnlocked(true);
  }
  try {
    initModules();
  } catch (ModuleInitException& e) {
    LOG(GENERAL, FATAL, "err={}", e.what());
    LOG(GENERAL, FATAL, "Encountered an unrecoverable error. Shutting down...");
    app_result_ = 2;
    return;
  }
  RDMASocket::RDMAForkInitOnce();
  logInfos();
  startModules();
  // A stop asked for while the modules were still being built found only
  // some of them; ask again now that all exist.
  if (IsTerminating()) StopModules();
  joinModules();
  if (unstopped_.empty()) {
    LOG(GENERAL, INFO, "All modules stopped. Exiting now!");
  } else {
    std::string names;
    for (const std::string& name : unstopped_) names += (names.empty() ? "" : ",") + name;
    LOG(GENERAL, ERR, "Exiting now without the modules that did not stop. modules={}", names);
  }
}

void App::initDataObjects() {
  net_filter_ = FilterFromFile(config_->conn_subnet_filter_file.Val());
  tcp_filter_ = FilterFromFile(config_->conn_rdma_excluded_ips.Val());
  Logger::Install(std::make_unique<Logger>(config_->log_level.Val(), config_->log_file.Val()));
  config_->ReportUnreadCfgFile();
  masters_ = std::make_unique<AppMasters>(*this);
  request_masters_ = std::make_unique<BoundedMasters>(*this, platform_.api_master_wait);
  work_queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
  websrv_queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
  sub_work_queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
  initClusterMapHolders();
  initLocalNodeInfo();
  initNodeLayer();
  ack_store_ = std::make_unique<AckCache>();
  initWorkEnv();
  initAccessPeer();
  initHeartbeatContext();
}

void App::initClusterMapHolders() {
  osd_mapper_ = std::make_unique<OsdMapper>();
  osd_standby_mapper_ = std::make_unique<StandbyMapper>(osd_mapper_.get());
  osd_mirror_mapper_ = std::make_unique<MirrorMapper>(osd_mapper_.get(), nullptr);
  osd_ec_mapper_ = std::make_unique<ECMapper>(osd_mapper_.get(), nullptr);
  pool_store_ = std::make_unique<PoolStore>(osd_mirror_mapper_.get(), osd_ec_mapper_.get(), osd_standby_mapper_.get(),
                                            osd_mapper_.get(), false);
  mds_mirror_mapper_ = std::make_unique<MirrorMapper>();
  meta_state_store_ = std::make_unique<OsdStateStore>(NODETYPE_Meta);
  osd_state_store_ = std::make_unique<OsdStateStore>(NODETYPE_Storage);
  osd_mapper_->AttachStateStore(osd_state_store_.get());
}

void App::initNodeLayer() {
  net_msg_factory_ = std::make_unique<NetMessageFactory>(&CreateCatalogueMessage);
  client_nodes_ = std::make_unique<NodeStoreClients>(false);
  {
    // StopModules reads it.
    std::lock_guard lock(modules_mutex_);
    sla_data_requestor_ = CreateSlaDataRequestor(*config_, *request_masters_, [this] { return udp_server_.get(); });
  }
  // The management address lists the servers send replace cluster_addr,
  // which every later search and heartbeat check reads; the clients' SLA
  // answers go to the SLA requestor's map, from clients of the store only.
  // The heartbeats' context is filled once the stores exist.
  udp_msg_factory_ =
      std::make_unique<AgentMessageFactory>(heartbeat_ctx_, *config_, *sla_data_requestor_, *client_nodes_);
  // What the nodes, their pools and the exchanges with them take from the
  // agent: built once, here, and handed to everything that builds a node.
  node_env_ = std::make_unique<AppNodeEnv>(*config_, net_filter_.get(), tcp_filter_.get(), local_nic_list_, *this,
                                           *net_msg_factory_, exchanges_);
  initLocalNode();
  mgr_nodes_ = std::make_unique<NodeStoreMgmtEx>(*node_env_);
  meta_nodes_ = std::make_unique<NodeStoreMetaEx>(*node_env_);
  storage_nodes_ = std::make_unique<NodeStoreStorageEx>(*node_env_);
  // A server node a store removes goes to the NIC detector first, then out
  // of the cluster map.
  for (NodeStoreServers* store :
       {static_cast<NodeStoreServers*>(mgr_nodes_.get()), static_cast<NodeStoreServers*>(meta_nodes_.get()),
        static_cast<NodeStoreServers*>(storage_nodes_.get())})
    store->AttachRemovalListener(node_env_.get());
  attachClusterMapToStores();
  // The bound of every server's sample lists.
  meta_nodes_->set_max_high_res_stats(config_->max_high_res_stats_num.Val());
  storage_nodes_->set_max_high_res_stats(config_->max_high_res_stats_num.Val());
}

void App::initWorkEnv() {
  work_env_.meta_nodes = meta_nodes_.get();
  work_env_.storage_nodes = storage_nodes_.get();
  work_env_.mgr_nodes = mgr_nodes_.get();
  work_env_.meta_mirror = mds_mirror_mapper_.get();
  work_env_.osd_mirror = osd_mirror_mapper_.get();
  work_env_.osd_mapper = osd_mapper_.get();
  work_env_.standby_mapper = osd_standby_mapper_.get();
  work_env_.ec_mapper = osd_ec_mapper_.get();
  work_env_.pool_store = pool_store_.get();
  work_env_.osd_states = osd_state_store_.get();
  work_env_.meta_states = meta_state_store_.get();
  work_env_.meta_stats = meta_nodes_.get();
  work_env_.storage_stats = storage_nodes_.get();
  work_env_.client_nodes = client_nodes_.get();
  work_env_.config = config_.get();
  work_env_.masters = request_masters_.get();
  work_env_.api_queue = work_queue_.get();
  work_env_.sub_queue = sub_work_queue_.get();
  work_env_.identity = platform_.identity;
  // Its pauses end with the stop, which aborts the exchanges.
  work_env_.clock = &rpc_clock_;
  work_env_.local_node_id = local_node_id_;
  work_env_.local_node = local_node_.get();
}

void App::initAccessPeer() {
  AppAccessPeer::Deps peer;
  peer.ref_master = [this](std::chrono::milliseconds limit) { return RefMasterMgrWithin(limit); };
  peer.refresh_cluster_map = [this] { InitCommon(); };
  peer.master_wait = platform_.api_master_wait;
  peer.identity = platform_.identity;
  peer.meta_nodes = meta_nodes_.get();
  peer.meta_mirror = mds_mirror_mapper_.get();
  access_peer_ = std::make_unique<AppAccessPeer>(std::move(peer));
}

void App::initHeartbeatContext() {
  heartbeat_ctx_.meta_nodes = meta_nodes_.get();
  heartbeat_ctx_.storage_nodes = storage_nodes_.get();
  heartbeat_ctx_.mgr_nodes = mgr_nodes_.get();
  heartbeat_ctx_.cluster_addr = [config = config_.get()] { return config->ClusterAddr(); };
  heartbeat_ctx_.mgr_udp_port = static_cast<uint16_t>(config_->conn_mgr_port_udp.Val());
  heartbeat_ctx_.net_filter = net_filter_.get();
  heartbeat_ctx_.local_rdma = false;
  for (const NicAddress& nic : *local_nic_list_)
    if (nic.type == NICADDRTYPE_RDMA) heartbeat_ctx_.local_rdma = true;
}

// A node the master stops listing leaves the cluster map together with its
// store: the storage store unmaps its OSDs, the metadata store drops its
// state entry.
void App::attachClusterMapToStores() {
  storage_removal_ = std::make_unique<ClusterMapRemoval>(ClusterMapRemoval::ForStorage(*osd_mapper_));
  meta_removal_ = std::make_unique<ClusterMapRemoval>(ClusterMapRemoval::ForMeta(*meta_state_store_));
  storage_nodes_->AttachRemovalListener(storage_removal_.get());
  meta_nodes_->AttachRemovalListener(meta_removal_.get());
}

void App::initLocalNode() {
  // A request to the local node is served in process as a datagram would
  // be: with the node registry's handler classes.
  if (platform_.make_local_handler) {
    local_request_handler_ = platform_.make_local_handler(*udp_msg_factory_);
  } else {
    local_request_handler_ = std::make_unique<FactoryRequestHandler>(*udp_msg_factory_);
  }
  local_node_ = std::make_shared<LocalNode>(std::to_string(local_node_id_), local_node_id_,
                                            static_cast<uint16_t>(config_->conn_agent_port_udp.Val()));
  local_node_->SetPools(
      std::make_unique<LocalNodeConnPool>(*local_node_, *node_env_, *local_nic_list_, *local_request_handler_),
      std::make_unique<LocalNodeConnPool>(*local_node_, *node_env_, *local_nic_list_, *local_request_handler_));
  local_node_->node_type = NODETYPE_Agent;
  local_node_->SetVersion(kAgentVersionCode, AgentVersion());
  // Every new connection announces it from here on.
  node_env_->SetLocalNode(local_node_);
}

void App::initLocalNodeInfo() {
  auto nics = std::make_shared<NicAddressList>();
  // Without a probe of the caller's, discovery asks the RDMA engine, so a
  // host with RDMA devices lists its RDMA NICs.
  RdmaNicProbe engine_probe;
  NicPlatform nic_platform = platform_.nic;
  if (!nic_platform.rdma) nic_platform.rdma = &engine_probe;
  (void)NicDiscovery::FindAllNics(*nics, config_->yaml_cfg_, false, nic_platform);
  FilterAndSort(*nics, ReadIpWhitelist(config_->conn_ip_whitelist_file.Val()), config_->prefer_ipv6.Val());
  if (nics->empty()) throw InvalidConfigException("Couldn't find any usable nic");
  local_nic_list_ = nics;
  uint16_t id = LocalNodeIdFromIp(config_->local_ip.Val(), config_->local_node_id.Val());
  LOG(GENERAL, INFO, "local_node_id={}", id);
  if (id == 0) throw InvalidConfigException("Invalid local_node_id=0");
  local_node_id_ = id;
}

void App::InitCidrSubnet() {
  for (const auto& [name, cidrs] : config_->cidr_info_) {
    std::list<std::string> texts;
    if (!cidrs.first.empty()) texts.push_back(cidrs.first);
    if (!cidrs.second.empty()) texts.push_back(cidrs.second);
    auto filter = std::make_shared<NetFilter>();
    filter->ParsefilterList(texts);
    cidr_subnets_[name] = filter;
  }
}

std::string App::QueryCidrByIp(const IpAddr& ip) {
  for (const auto& [name, filter] : cidr_subnets_)
    if (filter->Count() == 0 || filter->IsContained(ip)) return name;
  return "";
}

UdpServerEnv App::MakeUdpServerEnv() {
  return UdpServerEnv{.factory = udp_msg_factory_.get(),
                      .enable_multi_channel = config_->enable_multi_channel.Val(),
                      .tcp_buf_size = static_cast<int>(config_->tcp_buf_size.Val()),
                      .local_nic_list = *local_nic_list_,
                      .query_cidr = [this](const IpAddr& ip) { return QueryCidrByIp(ip); },
                      .cidr_to_id = [this](const std::string& cidr) { return CidrToId(cidr); }};
}

void App::initModules() {
  LOG(GENERAL, DBG, "Initializing modules");
  std::lock_guard lock(modules_mutex_);
  config_queue_ = std::make_unique<TimerQueue>(2, 2);
  GrpcServerSettings api;
  api.bind_address = platform_.api_bind_address;
  api.port = config_->http_port.Val();
  grpc_server_ = std::make_unique<GrpcServer>(api, *this);
  initUdpServer();
  initReceiver();
  recycle_wokers_ = std::make_unique<recycle::RecycleWorkers>(recycle::CreateRecycleWorkLoop(
      work_env_, masters_.get(), local_node_, [this](uint64_t id) { return IsExceededInodeProjQuota(id); }));
  aws_queue_ = std::make_unique<TimerQueue>(2, 3);
  aws_client_pool_ = std::make_unique<AwsS3ClientPool>(AwsS3ClientPool::Settings::FromConfig(*config_));
  work_env_.s3_pool = aws_client_pool_.get();
  tiering::S3IO::InitParser();
  s3_store_ = std::make_unique<S3Store>();
  WorkersInit();
  timer_queue_ = std::make_unique<TimerQueue>(2, 2);
  initDetectors();
  initStatsModules();
  // The bounded master lookup: a thread without a master logs it each
  // pass instead of searching until the agent stops.
  s3link_workers_ = s3link::CreateBucketLinkWorkers(
      work_env_, request_masters_.get(), s3_store_.get(), aws_client_pool_.get(), local_node_,
      [this] { return IsTerminating(); }, [this](uint64_t id) { return IsExceededInodeProjQuota(id); });
  task_engines_.push_back(
      task::CreatePreloadTaskEngine(task::TaskType::kTiering, work_env_, local_node_, *config_, *s3_store_));
  task_engines_.push_back(
      task::CreatePreloadTaskEngine(task::TaskType::kBucketlink, work_env_, local_node_, *config_, *s3_store_));
  task_engines_.push_back(task::CreateProjectQuotaTaskEngine(work_env_, local_node_, *config_));
  initClusterStateModules();
}

void App::initUdpServer() {
  UdpServerEnv env = MakeUdpServerEnv();
  auto udp_port = static_cast<unsigned short>(config_->conn_agent_port_udp.Val());
  if (platform_.make_udp_server) {
    udp_server_ = platform_.make_udp_server(net_filter_.get(), *local_nic_list_, ack_store_.get(), udp_port, env);
  } else {
    udp_server_ = std::make_unique<UDPServer>(net_filter_.get(), *local_nic_list_, ack_store_.get(), udp_port, env);
  }
  std::lock_guard send_lock(udp_server_->send_mutex_);
  udp_server_->SetMultiChannel(config_->enable_multi_channel.Val());
}

void App::initReceiver() {
  auto s3_events = std::make_shared<S3EventEnv>(
      S3EventEnv{.works = &work_env_,
                 .s3_store = [this] { return s3_store_.get(); },
                 .sync_s3_info = [this] { return core_sync_ && core_sync_->DownloadAndSyncS3Info(); },
                 .loop = [this] { return LinkLoop(); },
                 .inode_quota = [this](uint64_t id) { return IsExceededInodeProjQuota(id); },
                 .api_serving = [this] { return grpc_server_ && grpc_server_->State() == GrpcServer::kStateStarted; }});
  // The limit as raised at start: the receiver keeps its connections within it.
  rlimit open_files{};
  const uint64_t open_files_limit = platform_.rlimit.get(&open_files) == 0 ? open_files.rlim_cur : 0;
  web_server_ = CreateWebServer(*config_, *websrv_queue_, platform_.websrv, std::move(s3_events), open_files_limit);
}

void App::initDetectors() {
  nic_detector_ = std::make_shared<NicDetectorV2>(*node_env_, kNicDetectWorkers);
  socket_conn_detector_ = std::make_shared<SocketConnDetector>(
      *node_env_, [this](NodeType type) -> AbstractNodeMap* { return getServerStoreFromType(type); });
  node_env_->SetSocketConnDetector(socket_conn_detector_);
}

void App::initStatsModules() {
  const StatsInputs stats{.config = *config_,
                          .mgr_nodes = *mgr_nodes_,
                          .meta_nodes = *meta_nodes_,
                          .storage_nodes = *storage_nodes_,
                          .client_nodes = *client_nodes_,
                          .work_queue = *work_queue_,
                          .masters = *request_masters_,
                          .init_common = [this] { InitCommon(); }};
  stats_operator_ = CreateClientStatsOperator(stats);
  data_requestor_io_ = CreateIOStatsRequestor(stats);
}

RefreshTargets App::ClusterTargets() {
  RefreshTargets targets;
  targets.meta_nodes = meta_nodes_.get();
  targets.storage_nodes = storage_nodes_.get();
  targets.mgr_nodes = mgr_nodes_.get();
  targets.client_nodes = client_nodes_.get();
  targets.meta_mirror = mds_mirror_mapper_.get();
  targets.storage_mirror = osd_mirror_mapper_.get();
  targets.osd_mapper = osd_mapper_.get();
  targets.meta_states = meta_state_store_.get();
  targets.osd_states = osd_state_store_.get();
  synctk::WireAppHooks(targets, meta_nodes_.get(), storage_nodes_.get(), mgr_nodes_.get(), work_queue_.get());
  return targets;
}

void App::initClusterStateModules() {
  core_sync_ = CreateCoreSync(*this, *masters_, ClusterTargets());
  node_list_requestor_ = std::make_unique<NodeListRequestor>(masters_.get(), ClusterTargets());
}

void App::WorkersInit() {
  CreateWorkers(config_->nr_workers.Val(), "w", QueueWorkType_ALL, work_queue_);
  CreateWorkers(1, "dw", QueueWorkType_DIRECT, work_queue_);
  CreateWorkers(config_->nr_sub_workers.Val(), "subw", QueueWorkType_ALL, sub_work_queue_);
  CreateWorkers(config_->websrv_nr_workers.Val(), "websrv", QueueWorkType_DIRECT, websrv_queue_);
}

void App::CreateWorkers(unsigned count, const std::string& prefix, QueueWorkType type,
                        const std::weak_ptr<MultiWorkQueue>& queue) {
  for (unsigned i = 1; i <= count; i++) {
    auto worker = std::make_unique<Worker>(prefix + std::to_string(i), queue, type);
    worker->SetBufferLengths(kWorkerBufLen, kWorkerBufLen, 0);
    workers_.push_back(std::move(worker));
  }
}

void App::startModules() {
  LOG(GENERAL, INFO, "Start modules");
  // The connection pools report a refused address to the NIC detector only
  // once it is known: before the first module sends a request, or a pair
  // refused at start would never be probed.
  node_env_->SetNicDetector(nic_detector_);
  udp_server_->Start();
  DownloadAndApplyDynamicConfig();
  CoreSync* sync = core_sync_.get();
  config_queue_->Enqueue(std::chrono::milliseconds(kFirstConfigCycleMs),
                         [sync] { sync->DownloadAndApplyDynamicConfig(); });
  WorkersStart();
  // The fixed start order of the modules.
  {
    std::lock_guard lock(modules_mutex_);
    node_list_requestor_->Start();
    core_sync_->Start();
    data_requestor_io_->Start();
    grpc_server_->Start();
    web_server_->Start();
    stats_operator_->StartRequestors();
    sla_data_requestor_->Start();
    s3link_workers_->Start();
    link_loop_ = s3link_workers_->loop();
    recycle_wokers_->loop()->Start();
    TaskEngineOf(task::TaskType::kProjectQuota)->Start();
  }
  aws_queue_->Enqueue(std::chrono::milliseconds(kFirstReConnectAwsMs), [sync] { sync->ReConnectAwsDown(); });
  aws_queue_->Enqueue(std::chrono::milliseconds(kFirstDropIdleAwsMs), [sync] { sync->DropIdleAwsS3Clients(); });
  timer_queue_->Enqueue(std::chrono::milliseconds(kFirstNetworkCheckMs), [sync] { sync->CheckNetwork(); });
  {
    std::lock_guard lock(modules_mutex_);
    TaskEngineOf(task::TaskType::kTiering)->Start();
    TaskEngineOf(task::TaskType::kBucketlink)->Start();
    nic_detector_->Start();
    socket_conn_detector_->Start();
  }
}

task::TaskEngine* App::TaskEngineOf(task::TaskType type) const {
  for (const auto& engine : task_engines_) {
    if (engine->type() == type) return engine.get();
  }
  return nullptr;
}

task::TaskEngine* App::tiering_task_engine() const {
  return TaskEngineOf(task::TaskType::kTiering);
}

task::TaskEngine* App::bucketlink_task_engine() const {
  return TaskEngineOf(task::TaskType::kBucketlink);
}

void App::DownloadAndApplyDynamicConfig() {
  LOG(GENERAL, CTX, "Start to sync config");
  if (!config_source_) return;
  DynamicConfigSource::Settings settings;
  if (!config_source_->DownloadConfigMap(NODETYPE_Agent, 0, settings)) return;
  ApplyDynamicSettings(*config_, std::move(settings));
  LOG(GENERAL, CTX, "Sync config finished");
}

uint64_t App::QueueThresholdMs() {
  return config_->queue_threshold_ms.Val();
}

uint64_t App::CalcThresholdMs() {
  return config_->calc_threshold_ms.Val();
}

bool App::ResyncOplogDelayIgnoreReadonlyIo() {
  return config_->resync_oplog_delay_ignore_readonly_io.Val();
}

void App::joinModules() {
  LOG(GENERAL, INFO, "Joining modules");
  // The timed joins below measure how long a module takes to end once asked
  // to: they start with the stop.
  while (!WaitForTerminate(std::chrono::milliseconds(1000))) {
  }
  // Every wait is bounded (JoinModule): a module that does not stop is
  // logged, and the process ends without it.
  // The API server's calls wait for their works: the workers stop only once
  // the server has ended. The stop aborted the works' exchanges and cancels
  // the calls still waiting, so the server ends soon whatever the peers do.
  JoinModule(grpc_server_.get());
  // Before the workers stop: no pass queues works once they are gone.
  JoinModule(data_requestor_io_.get());
  {
    std::lock_guard lock(modules_mutex_);
    WorkersStop();
  }
  WorkersJoin();
  JoinModule(web_server_.get());
  // The recycle loop's stop lines name its own join, as operators know them.
  if (recycle_wokers_) JoinModule(recycle_wokers_->loop().get(), "Join");
  // A running link job ends with the stop; the loop returns after it.
  if (s3link_workers_) {
    for (std::string& name : s3link_workers_->Join(platform_.module_stop_limit)) unstopped_.push_back(std::move(name));
  }
  JoinModule(node_list_requestor_.get());
  JoinModule(config_queue_.get());
  JoinModule(timer_queue_.get());
  JoinModule(aws_queue_.get());
  JoinModule(core_sync_.get());
  JoinModule(nic_detector_.get());
  JoinModule(socket_conn_detector_.get());
  JoinModule(udp_server_.get());
  // The requestors finish the pass under way; each may wait for a silent
  // server's answer.
  stats_operator_->ForEachRequestor([this](DataRequestorStats& requestor) {
    AwaitModule(requestor.GetName(),
                [&requestor](std::chrono::milliseconds limit) { return requestor.waitForShutdown(limit); });
  });
  JoinModule(sla_data_requestor_.get());
  for (auto& engine : task_engines_) JoinModule(engine.get());
}

void App::JoinModule(Thread* module, const char* log_function) {
  if (!WaitForModuleTermination(module, platform_.module_stop_limit, log_function))
    unstopped_.push_back(module->GetName());
}

void App::AwaitModule(const std::string& name, const std::function<bool(std::chrono::milliseconds)>& ended) {
  if (!ConfigTk::WaitForModuleStop(name, ended, platform_.module_stop_limit)) unstopped_.push_back(name);
}

NodeRef App::RefMasterMgr(int port) {
  if (NodeRef master = mgr_nodes_->RefFirstNode()) return master;
  LOG(GENERAL, INFO, "Failed to ref master mgr and do UpdateMgrNodes retry");
  (void)UpdateMgrNodes(port);
  LOG(GENERAL, INFO, "Ref master mgr again after UpdateMgrNodes");
  NodeRef master = mgr_nodes_->RefFirstNode();
  if (!master) LOG(GENERAL, WARN, "Failed to ref master mgr at last");
  return master;
}

NodeRef App::RefMasterMgrWithin(std::chrono::milliseconds limit) {
  if (NodeRef master = mgr_nodes_->RefFirstNode()) return master;
  AbstractUDPServer* server = nullptr;
  {
    std::lock_guard lock(modules_mutex_);
    server = udp_server_.get();
  }
  if (!server) return nullptr;
  std::string cluster_addr = config_->ClusterAddr();
  auto mgr_port = static_cast<uint16_t>(config_->conn_mgr_port_udp.Val());
  // A limit of 0 would mean none to the search.
  auto limit_ms = static_cast<uint32_t>(std::max<int64_t>(1, limit.count()));
  try {
    (void)NodesTk::WaitForMgrHeartbeats(this, server, mgr_nodes_.get(), cluster_addr, mgr_port, limit_ms);
  } catch (const SocketException& e) {
    LOG(GENERAL, WARN, "Exception: {}", e.what());
  }
  NodeRef master = mgr_nodes_->RefFirstNode();
  if (!master) LOG(GENERAL, WARN, "No master mgr found within {} ms", limit.count());
  return master;
}

void App::InitCommon() {
  synctk::CommonMapTargets targets;
  targets.osd_mapper = osd_mapper_.get();
  targets.standby_mapper = osd_standby_mapper_.get();
  targets.ec_mapper = osd_ec_mapper_.get();
  targets.pool_store = pool_store_.get();
  common_map_flight_.Run([&](const synctk::RefreshFlight::Sending& sending) {
    return synctk::DownloadCommonMap(targets, [this] { return request_masters_->RefMasterMgr(0); }, sending);
  });
}

bool App::UpdateMgrNodes(int port) {
  auto mgr_port = static_cast<uint16_t>(config_->conn_mgr_port_udp.Val());
  AbstractUDPServer* server = nullptr;
  {
    std::lock_guard lock(modules_mutex_);
    server = udp_server_.get();
  }
  // Before the modules exist a search still needs a UDP endpoint for the
  // heartbeat answers: a registration server of its own, on `port`.
  auto make_registration = [this, port]() -> std::unique_ptr<AbstractUDPServer> {
    Assert(port != 0, "");
    return std::make_unique<RegistrationUDPServer>(net_filter_.get(), *local_nic_list_, ack_store_.get(),
                                                   static_cast<unsigned short>(port), 0, MakeUdpServerEnv());
  };
  return NodesTk::UpdateMgrNodesOrRegister(
      this, server, make_registration, mgr_nodes_.get(), [this] { return config_->ClusterAddr(); }, mgr_port);
}

void App::StopModules() {
  std::lock_guard lock(modules_mutex_);
  // A peer that stopped answering must not hold the stop: every exchange in
  // progress fails now, and none starts any more.
  exchanges_.AbortAll();
  // Without an API server nothing waits for the workers' works; with one,
  // joinModules stops the workers after it.
  if (grpc_server_) {
    grpc_server_->TerminateSelf();
  } else {
    WorkersStop();
  }
  if (node_list_requestor_) node_list_requestor_->TerminateSelf();
  if (udp_server_) udp_server_->TerminateSelf();
  if (web_server_) web_server_->TerminateSelf();
  if (recycle_wokers_) recycle_wokers_->loop()->TerminateSelf();
  if (s3link_workers_) s3link_workers_->TerminateSelf();
  if (config_queue_) {
    config_queue_->TerminateSelf();
    LOG(GENERAL, INFO, "Config queue stopped");
  }
  if (timer_queue_) {
    timer_queue_->TerminateSelf();
    LOG(GENERAL, INFO, "Timer queue stopped");
  }
  // Ends the S3 requests in flight and their retry pauses, so the S3 jobs
  // and transfers end with the stop whatever the stores do.
  if (aws_client_pool_) aws_client_pool_->Stop();
  if (aws_queue_) {
    aws_queue_->TerminateSelf();
    LOG(GENERAL, INFO, "Aws queue stopped");
  }
  if (core_sync_) core_sync_->TerminateSelf();
  if (nic_detector_) {
    nic_detector_->TerminateSelf();
    LOG(GENERAL, INFO, "Nic detector stopped");
  }
  if (socket_conn_detector_) {
    socket_conn_detector_->TerminateSelf();
    LOG(GENERAL, INFO, "Socket conn detector stopped");
  }
  if (stats_operator_) stats_operator_->ShutdownRequestors();
  if (sla_data_requestor_) sla_data_requestor_->TerminateSelf();
  if (data_requestor_io_) data_requestor_io_->TerminateSelf();
  for (auto& engine : task_engines_) engine->TerminateSelf();
  TerminateSelf();
}

void App::HandleModuleException(std::exception& e) {
  int err = errno;
  LOG(GENERAL, ERR, "The module [{}] encountered an unrecoverable error. sys_err={}, exception_msg={}",
      ThreadName::CurrentOrUnknown(), strerror(err), e.what());
  LOG(GENERAL, ERR, "Shutting down");
  // A module that could not start ends the process like one that could not
  // be created.
  app_result_ = dynamic_cast<ModuleInitException*>(&e) ? 2 : 3;
  StopModules();
}

void App::WorkersStart() {
  std::lock_guard lock(modules_mutex_);
  for (auto& worker : workers_) worker->Start();
}

void App::WorkersStop() {
  for (auto& worker : workers_) worker->TerminateSelf();
  for (auto& worker : workers_) worker->TerminateAndWake();
}

void App::WorkersJoin() {
  for (auto& worker : workers_) JoinModule(worker.get());
}

std::shared_ptr<s3link::ILinkWorkLoop> App::LinkLoop() {
  std::lock_guard lock(modules_mutex_);
  return link_loop_;
}

bool App::local_node_is_master() const {
  return local_node_ && local_node_->is_master.load();
}

void App::logInfos() {
  LOG(GENERAL, INFO, "version={}", AgentVersion());
  LOG(GENERAL, INFO, "local_node={}.{}.{}", NodeTypeToStr(NODETYPE_Agent), local_node_id_, local_node_id_);
  NicDiscovery::PrintNicInfo(*local_nic_list_, "conn pool");
  if (net_filter_->Count() != 0) LOG(GENERAL, INFO, "net_filter={}", net_filter_->Count());
  if (tcp_filter_->Count() != 0) LOG(GENERAL, INFO, "TCP-only filter={}", tcp_filter_->Count());
  config_->PrintConfig();
}

NodeStoreServers* App::getServerStoreFromType(NodeType type) const {
  switch (type) {
    case NODETYPE_Meta:
      return meta_nodes_.get();
    case NODETYPE_Storage:
      return storage_nodes_.get();
    case NODETYPE_Mgmt:
      return mgr_nodes_.get();
    default:
      return nullptr;
  }
}

AbstractNodeMap* App::getAbstractNodeMapFromType(NodeType type) const {
  if (type == NODETYPE_Client) return client_nodes_.get();
  return getServerStoreFromType(type);
}

namespace {

// Appends `id_of` of every node of `store`, in ascending numeric id.
template <typename T>
void AppendNodeIds(AbstractNodeMap& store, std::list<T>* list, T (*id_of)(const Node&)) {
  for (NodeRef node = store.RefFirstNode(); node; node = store.RefNextNode(node)) list->push_back(id_of(*node));
}

std::string StringId(const Node& node) {
  return node.name;
}
unsigned NumId(const Node& node) {
  return node.num_id;
}

}  // namespace

void App::getStorageNodesAsStringList(std::list<std::string>* list) {
  AppendNodeIds(*storage_nodes_, list, &StringId);
}

void App::getMetaNodesAsStringList(std::list<std::string>* list) {
  AppendNodeIds(*meta_nodes_, list, &StringId);
}

void App::getStorageNodeNumIDs(std::list<unsigned>* list) {
  AppendNodeIds(*storage_nodes_, list, &NumId);
}

void App::getMetaNodeNumIDs(std::list<unsigned>* list) {
  AppendNodeIds(*meta_nodes_, list, &NumId);
}

bool App::IsExceededInodeProjQuota(uint64_t project_id) {
  std::shared_lock lock(exceeded_inode_lock_);
  return exceeded_inode_projects_.count(project_id) != 0;
}

void App::SetExceededInodeProjQuotaLists(const std::list<uint64_t>& ids) {
  std::unique_lock lock(exceeded_inode_lock_);
  exceeded_inode_projects_.clear();
  exceeded_inode_projects_.insert(ids.begin(), ids.end());
}
