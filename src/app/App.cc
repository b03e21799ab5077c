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
#include "app/AppNodeEnv.h"
#include "app/BoundedMasters.h"
#include "app/CoreSyncCreator.h"
#include "app/DynamicSettings.h"
#include "app/LocalNodeInfo.h"
#include "app/MgrConfigSource.h"
#include "app/UnboundedMasters.h"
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
#include "net/sock/NetworkCard.h"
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
      data_{.work_env = {.init_common = [this] { InitCommon(); },
                         .stopping = [this] { return IsTerminating(); },
                         .inode_quota = [this](uint64_t id) { return IsExceededInodeProjQuota(id); },
                         // Its pauses end with the stop, which aborts the
                         // exchanges.
                         .clock = &rpc_clock_}} {
  SetPrefixMode(true);
  data_.config_source = std::make_unique<MgrConfigSource>([this] { return RefMasterMgr(0); });
}

// The members end in the reverse order of their declaration, which App.h
// keeps for exactly that: the modules first, the API server before all of
// them, then the data objects, the stores' nodes before the node
// environment, and the log last.
App::~App() = default;

App::Modules::Modules(DataObjects& data) : sla_data_requestor_stop(data.sla_data_requestor) {}

App::Modules::~Modules() = default;

void App::EndLog() {
  Logger::logger_.reset();
}

void App::EndS3Parser() {
  tiering::S3IO::CleanupParser();
}

void App::Run() {
  try {
    data_.config = std::make_unique<Config>(argc_, argv_);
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
  if (data_.config->ClusterAddr().empty()) throw InvalidConfigException("cluster addr undefined");
  if (!SysInfo::EnableCoreDump(platform_.sys)) throw InvalidConfigException("Failed to enable core dump.");
  IncreaseRlimitNrFd(data_.config.get(), platform_.rlimit);
  InitCidrSubnet();
  if (!data_.config->enable_multi_channel.Val() &&
      NetworkCard::MutiIpInSameCidr(*data_.local_nic_list, sync_nic_list_ptr().get(),
                                    [this](const IpAddr& ip) { return QueryCidrByIp(ip); })) {
    LOG(GENERAL, INFO, "update enable_multi_channel value=true");
    data_.config->enable_multi_channel.SetUnlocked(true);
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
  data_.net_filter = FilterFromFile(data_.config->conn_subnet_filter_file.Val());
  data_.tcp_filter = FilterFromFile(data_.config->conn_rdma_excluded_ips.Val());
  Logger::Install(std::make_unique<Logger>(data_.config->log_level.Val(), data_.config->log_file.Val()));
  data_.config->LogUnreadCfgFile();
  data_.masters = std::make_unique<UnboundedMasters>(*this);
  data_.request_masters = std::make_unique<BoundedMasters>(*this, platform_.api_master_wait);
  data_.work_queue = std::make_shared<MultiWorkQueue>(0, 1000);
  data_.websrv_queue = std::make_shared<MultiWorkQueue>(0, 1000);
  data_.sub_work_queue = std::make_shared<MultiWorkQueue>(0, 1000);
  // The node stores come next, and what they need before them: the server
  // stores reach their nodes through the node environment, which needs the
  // local NICs and the message factory, so the local node's information is
  // found first.
  initLocalNodeInfo();
  initNodeLayer();
  data_.ack_store = std::make_unique<AckCache>();
  initClusterMapHolders();
  attachClusterMapToStores();
  data_.s3_store = std::make_unique<S3Store>();
  initWorkEnv();
  initAccessPeer();
}

void App::initClusterMapHolders() {
  data_.osd_mapper = std::make_unique<OsdMapper>();
  data_.osd_standby_mapper = std::make_unique<StandbyMapper>(data_.osd_mapper.get());
  data_.osd_mirror_mapper = std::make_unique<MirrorMapper>(data_.osd_mapper.get(), nullptr);
  data_.osd_ec_mapper = std::make_unique<ECMapper>(data_.osd_mapper.get(), nullptr);
  data_.pool_store = std::make_unique<PoolStore>(data_.osd_mirror_mapper.get(), data_.osd_ec_mapper.get(),
                                                 data_.osd_standby_mapper.get(), data_.osd_mapper.get(), false);
  data_.mds_mirror_mapper = std::make_unique<MirrorMapper>();
  data_.meta_state_store = std::make_unique<OsdStateStore>(NODETYPE_Meta);
  data_.osd_state_store = std::make_unique<OsdStateStore>(NODETYPE_Storage);
  data_.osd_mapper->AttachStateStore(data_.osd_state_store.get());
}

void App::initNodeLayer() {
  data_.net_msg_factory = std::make_unique<NetMessageFactory>(&CreateCatalogueMessage);
  // Before the agent's factory below: it checks the senders of SLA answers
  // against the client store and hands the answers to the SLA requestor.
  data_.client_nodes = std::make_unique<NodeStoreClients>(false);
  {
    // StopModules reads it.
    ScopedLock lock(modules_mutex_);
    data_.sla_data_requestor =
        CreateSlaDataRequestor(*data_.config, *data_.request_masters, [this] { return modules_.udp_server.get(); });
  }
  // What the nodes, their pools and the exchanges with them take from the
  // agent: built once, here, and handed to everything that builds a node.
  data_.node_env = std::make_unique<AppNodeEnv>(*data_.config, data_.net_filter.get(), data_.tcp_filter.get(),
                                                data_.local_nic_list, *this, *data_.net_msg_factory, exchanges_);
  data_.meta_nodes = std::make_unique<NodeStoreMetaEx>(*data_.node_env);
  data_.storage_nodes = std::make_unique<NodeStoreStorageEx>(*data_.node_env);
  data_.mgr_nodes = std::make_unique<NodeStoreMgmtEx>(*data_.node_env);
  // A server node a store removes goes to the NIC detector first, then out
  // of the cluster map.
  for (NodeStoreServers* store : {static_cast<NodeStoreServers*>(data_.meta_nodes.get()),
                                  static_cast<NodeStoreServers*>(data_.storage_nodes.get()),
                                  static_cast<NodeStoreServers*>(data_.mgr_nodes.get())})
    store->AttachRemovalListener(data_.node_env.get());
  // The bound of every server's sample lists.
  data_.meta_nodes->set_max_high_res_stats(data_.config->max_high_res_stats_num.Val());
  data_.storage_nodes->set_max_high_res_stats(data_.config->max_high_res_stats_num.Val());
  // The heartbeats' context takes the stores, and is complete before the
  // agent's factory hands it to the heartbeats it creates.
  initHeartbeatContext();
  // The management address lists the servers send replace cluster_addr,
  // which every later search and heartbeat check reads; the clients' SLA
  // answers go to the SLA requestor's map, from clients of the store only.
  data_.udp_msg_factory = std::make_unique<AgentMessageFactory>(*data_.heartbeat_ctx, *data_.config,
                                                                *data_.sla_data_requestor, *data_.client_nodes);
  initLocalNode();
}

void App::initWorkEnv() {
  data_.work_env.meta_nodes = data_.meta_nodes.get();
  data_.work_env.storage_nodes = data_.storage_nodes.get();
  data_.work_env.mgr_nodes = data_.mgr_nodes.get();
  data_.work_env.meta_mirror = data_.mds_mirror_mapper.get();
  data_.work_env.osd_mirror = data_.osd_mirror_mapper.get();
  data_.work_env.osd_mapper = data_.osd_mapper.get();
  data_.work_env.standby_mapper = data_.osd_standby_mapper.get();
  data_.work_env.ec_mapper = data_.osd_ec_mapper.get();
  data_.work_env.pool_store = data_.pool_store.get();
  data_.work_env.osd_states = data_.osd_state_store.get();
  data_.work_env.meta_states = data_.meta_state_store.get();
  data_.work_env.meta_stats = data_.meta_nodes.get();
  data_.work_env.storage_stats = data_.storage_nodes.get();
  data_.work_env.client_nodes = data_.client_nodes.get();
  data_.work_env.config = data_.config.get();
  data_.work_env.masters = data_.request_masters.get();
  data_.work_env.api_queue = data_.work_queue.get();
  data_.work_env.sub_queue = data_.sub_work_queue.get();
  data_.work_env.identity = platform_.identity;
  data_.work_env.local_node_id = data_.local_node_id;
  data_.work_env.local_node = data_.local_node.get();
}

void App::initAccessPeer() {
  AppAccessPeer::Deps peer{.ref_master = [this](std::chrono::milliseconds limit) { return RefMasterMgrWithin(limit); },
                           .refresh_cluster_map = [this] { InitCommon(); }};
  peer.master_wait = platform_.api_master_wait;
  peer.identity = platform_.identity;
  peer.meta_nodes = data_.meta_nodes.get();
  peer.meta_mirror = data_.mds_mirror_mapper.get();
  data_.access_peer = std::make_unique<AppAccessPeer>(std::move(peer));
}

void App::initHeartbeatContext() {
  bool local_rdma = false;
  for (const NicAddress& nic : *data_.local_nic_list)
    if (nic.type == NICADDRTYPE_RDMA) local_rdma = true;
  // Built in place: its log throttles neither copy nor move.
  data_.heartbeat_ctx = std::unique_ptr<HeartbeatContext>(new HeartbeatContext{
      .meta_nodes = data_.meta_nodes.get(),
      .storage_nodes = data_.storage_nodes.get(),
      .mgr_nodes = data_.mgr_nodes.get(),
      .cluster_addr = [config = data_.config.get()] { return config->ClusterAddr(); },
      .mgr_udp_port = static_cast<uint16_t>(data_.config->conn_mgr_port_udp.Val()),
      .net_filter = data_.net_filter.get(),
      .local_rdma = local_rdma});
}

// A node the master stops listing leaves the cluster map together with its
// store: the storage store unmaps its OSDs, the metadata store drops its
// state entry.
void App::attachClusterMapToStores() {
  data_.storage_removal = std::make_unique<ClusterMapRemoval>(ClusterMapRemoval::ForStorage(*data_.osd_mapper));
  data_.meta_removal = std::make_unique<ClusterMapRemoval>(ClusterMapRemoval::ForMeta(*data_.meta_state_store));
  data_.storage_nodes->AttachRemovalListener(data_.storage_removal.get());
  data_.meta_nodes->AttachRemovalListener(data_.meta_removal.get());
}

void App::initLocalNode() {
  // A request to the local node is served in process as a datagram would
  // be: with the node registry's handler classes.
  if (platform_.make_local_handler) {
    data_.local_request_handler = platform_.make_local_handler(*data_.udp_msg_factory);
  } else {
    data_.local_request_handler = std::make_unique<FactoryRequestHandler>(*data_.udp_msg_factory);
  }
  data_.local_node = std::make_shared<LocalNode>(std::to_string(data_.local_node_id), data_.local_node_id,
                                            static_cast<uint16_t>(data_.config->conn_agent_port_udp.Val()));
  data_.local_node->SetPools(std::make_unique<LocalNodeConnPool>(*data_.local_node, *data_.node_env,
                                                                 *data_.local_nic_list, *data_.local_request_handler),
                             std::make_unique<LocalNodeConnPool>(*data_.local_node, *data_.node_env,
                                                                 *data_.local_nic_list, *data_.local_request_handler));
  data_.local_node->node_type = NODETYPE_Agent;
  data_.local_node->SetVersion(kAgentVersionCode, AgentVersion());
  // Every new connection announces it from here on.
  data_.node_env->SetLocalNode(data_.local_node);
}

void App::initLocalNodeInfo() {
  auto nics = std::make_shared<NicAddressList>();
  // Without a probe of the caller's, discovery asks the RDMA engine, so a
  // host with RDMA devices lists its RDMA NICs.
  RdmaNicProbe engine_probe;
  NicPlatform nic_platform = platform_.nic;
  if (!nic_platform.rdma) nic_platform.rdma = &engine_probe;
  (void)NetworkCard::FindAllNics(*nics, data_.config->yaml_cfg_, false, nic_platform);
  FilterAndSort(*nics, ReadIpWhitelist(data_.config->conn_ip_whitelist_file.Val()), data_.config->prefer_ipv6.Val());
  if (nics->empty()) throw InvalidConfigException("Couldn't find any usable nic");
  data_.local_nic_list = nics;
  uint16_t id = LocalNodeIdFromIp(data_.config->local_ip.Val(), data_.config->local_node_id.Val());
  LOG(GENERAL, INFO, "local_node_id={}", id);
  if (id == 0) throw InvalidConfigException("Invalid local_node_id=0");
  data_.local_node_id = id;
}

void App::InitCidrSubnet() {
  for (const auto& [name, cidrs] : data_.config->cidr_info_) {
    std::list<std::string> texts;
    if (!cidrs.first.empty()) texts.push_back(cidrs.first);
    if (!cidrs.second.empty()) texts.push_back(cidrs.second);
    auto filter = std::make_shared<NetFilter>();
    filter->ParsefilterList(texts);
    data_.cidr_subnets[name] = filter;
  }
}

UdpServerEnv App::MakeUdpServerEnv() {
  return UdpServerEnv{.factory = data_.udp_msg_factory.get(),
                      .enable_multi_channel = data_.config->enable_multi_channel.Val(),
                      .tcp_buf_size = static_cast<int>(data_.config->tcp_buf_size.Val()),
                      .socket_settings = data_.node_env->socket_settings(),
                      .local_nic_list = *data_.local_nic_list,
                      .query_cidr = [this](const IpAddr& ip) { return QueryCidrByIp(ip); },
                      .cidr_to_id = [this](const std::string& cidr) { return CidrToId(cidr); }};
}

void App::initModules() {
  LOG(GENERAL, DBG, "Initializing modules");
  ScopedLock lock(modules_mutex_);
  initModuleRows();
  modules_.config_queue = std::make_unique<TimerQueue>(2, 2);
  GrpcServerSettings api;
  api.bind_address = platform_.api_bind_address;
  api.port = data_.config->http_port.Val();
  modules_.grpc_server = std::make_unique<GrpcServer>(api, *this);
  // The SLA requestor was built with the data objects: the agent's factory,
  // which the local node decodes with, hands it the clients' answers.
  initUdpServer();
  initReceiver();
  modules_.aws_queue = std::make_unique<TimerQueue>(2, 3);
  modules_.aws_client_pool = std::make_unique<AwsS3ClientPool>(AwsS3ClientPool::Settings::FromConfig(*data_.config));
  data_.work_env.s3_pool = modules_.aws_client_pool.get();
  tiering::S3IO::InitParser();
  WorkersInit();
  modules_.timer_queue = std::make_unique<TimerQueue>(2, 2);
  initClusterStateModules();
  initStatsModules();
  // Over the works' bounded master lookup: a thread without a master logs
  // it each pass instead of searching until the agent stops.
  modules_.s3link_workers = s3link::CreateBucketLinkWorkers(data_.work_env, data_.s3_store.get(), data_.local_node);
  modules_.recycle_wokers = std::make_unique<recycle::RecycleWorkers>(
      recycle::CreateRecycleWorkLoop(data_.work_env, data_.masters.get(), data_.local_node));
  modules_.task_engines.push_back(task::CreatePreloadTaskEngine(task::TaskType::kTiering, data_.work_env,
                                                                data_.local_node, *data_.config, *data_.s3_store));
  modules_.task_engines.push_back(task::CreatePreloadTaskEngine(task::TaskType::kBucketlink, data_.work_env,
                                                                data_.local_node, *data_.config, *data_.s3_store));
  modules_.task_engines.push_back(task::CreateProjectQuotaTaskEngine(data_.work_env, data_.local_node, *data_.config));
  initDetectors();
}

// Every module of the application, one row each: its start, its stop and
// its bounded join, with their places in the three walks. The places give
// the walks' orders: the start brings the UDP server up first (the master
// search needs it), the first settings download before the workers and the
// threads; the stop ends every exchange first and the API server before the
// rest, so that no peer and no waiting call holds it; the join waits for the
// API server before it stops the workers, because the calls it still serves
// wait for their works. A step of a module not built yet does nothing, so a
// start that failed half-way still stops and joins what was built.
void App::initModuleRows() {
  // `stopped`, when given, is logged after the stop, as operators know it.
  auto thread_row = [this](std::string name, auto& module, int start_at, int stop_at, int join_at,
                           const char* stopped = nullptr) {
    return ModuleRow{.name = std::move(name),
                     .start_at = start_at,
                     .start = [&module] {
                       if (module) module->Start();
                     },
                     .stop_at = stop_at,
                     .stop = [&module, stopped] {
                       if (!module) return;
                       module->TerminateSelf();
                       if (stopped) LOG_AT(LogSite::Named("StopModules"), GENERAL, INFO, "{}", stopped);
                     },
                     .join_at = join_at,
                     .join = [this, &module] {
                       if (module) JoinModule(module.get());
                     }};
  };
  auto engine_row = [this](std::string name, task::TaskType type, int start_at, int stop_at, int join_at) {
    return ModuleRow{.name = std::move(name),
                     .start_at = start_at,
                     .start = [this, type] {
                       if (task::TaskEngine* engine = TaskEngineOf(type)) engine->Start();
                     },
                     .stop_at = stop_at,
                     .stop = [this, type] {
                       if (task::TaskEngine* engine = TaskEngineOf(type)) engine->TerminateSelf();
                     },
                     .join_at = join_at,
                     .join = [this, type] {
                       if (task::TaskEngine* engine = TaskEngineOf(type)) JoinModule(engine);
                     }};
  };
  // A timer queue runs from its construction; its start puts its jobs on
  // it, and it is stopped and joined as a thread.
  auto queue_row = [&thread_row](std::string name, std::unique_ptr<TimerQueue>& queue, const char* stopped,
                                 int start_at, std::function<void()> jobs, int stop_at, int join_at,
                                 bool start_waits = false) {
    ModuleRow row = thread_row(std::move(name), queue, start_at, stop_at, join_at, stopped);
    row.start = std::move(jobs);
    row.start_waits = start_waits;
    return row;
  };
  Modules& m = modules_;
  const std::chrono::milliseconds first_config_cycle(kFirstConfigCycleMs);
  //                     start  stop  join
  module_rows_ = {
      thread_row("udpsrv", m.udp_server, 1, 4, 14),
      queue_row("config queue", m.config_queue, "Config queue stopped", 2,
                [this, first_config_cycle] {
                  // Once at once, on this thread; then on the queue, which
                  // repeats it.
                  DownloadAndApplyDynamicConfig();
                  CoreSync* sync = modules_.core_sync.get();
                  modules_.config_queue->Enqueue(first_config_cycle, [sync] { sync->DownloadAndApplyDynamicConfig(); });
                },
                8, 8, /*start_waits=*/true),
      ModuleRow{.name = "workers",
                .start_at = 3,
                .start = [this] { WorkersStart(); },
                // Without an API server nothing waits for the workers' works;
                // with one, the join stops the workers after it.
                .stop_at = 2,
                .stop =
                    [this] {
                      if (!modules_.grpc_server) WorkersStop();
                    },
                .join_at = 3,
                .join =
                    [this] {
                      {
                        ScopedLock lock(modules_mutex_);
                        WorkersStop();
                      }
                      WorkersJoin();
                    }},
      thread_row("nodelist", m.node_list_requestor, 4, 3, 7),
      thread_row("coresync", m.core_sync, 5, 12, 11),
      // Joined before the workers stop: no pass queues works once they are
      // gone.
      thread_row("datareqio", m.data_requestor_io, 6, 17, 2),
      // Its calls wait for their works. The stop aborted the works'
      // exchanges and cancels the calls still waiting, so it ends soon
      // whatever the peers do.
      thread_row("grpcserver", m.grpc_server, 7, 1, 1),
      thread_row("webserver", m.web_server, 8, 5, 4),
      // The requestors finish the pass under way; each may wait for a
      // silent server's answer.
      ModuleRow{.name = "client statistics requestors",
                .start_at = 9,
                .start =
                    [this] {
                      if (modules_.stats_operator) modules_.stats_operator->StartRequestors();
                    },
                .stop_at = 15,
                .stop =
                    [this] {
                      if (modules_.stats_operator) modules_.stats_operator->ShutdownRequestors();
                    },
                .join_at = 15,
                .join =
                    [this] {
                      if (!modules_.stats_operator) return;
                      modules_.stats_operator->ForEachRequestor([this](DataRequestorStats& requestor) {
                        AwaitModule(requestor.GetName(), [&requestor](std::chrono::milliseconds limit) {
                          return requestor.waitForShutdown(limit);
                        });
                      });
                    }},
      thread_row("SlaData", data_.sla_data_requestor, 10, 16, 16),
      // A running link job ends with the stop; the loop returns after it.
      ModuleRow{.name = "bucket-link workers",
                .start_at = 11,
                .start =
                    [this] {
                      if (!modules_.s3link_workers) return;
                      modules_.s3link_workers->Start();
                      modules_.link_loop = modules_.s3link_workers->loop();
                    },
                .stop_at = 7,
                .stop =
                    [this] {
                      if (modules_.s3link_workers) modules_.s3link_workers->TerminateSelf();
                    },
                .join_at = 6,
                .join =
                    [this] {
                      if (!modules_.s3link_workers) return;
                      for (std::string& name : modules_.s3link_workers->Join(platform_.module_stop_limit))
                        unstopped_.push_back(std::move(name));
                    }},
      // The recycle loop's stop lines name its own join, as operators know
      // them.
      ModuleRow{.name = "recycle_loop",
                .start_at = 12,
                .start =
                    [this] {
                      if (modules_.recycle_wokers) modules_.recycle_wokers->loop()->Start();
                    },
                .stop_at = 6,
                .stop =
                    [this] {
                      if (modules_.recycle_wokers) modules_.recycle_wokers->loop()->TerminateSelf();
                    },
                .join_at = 5,
                .join =
                    [this] {
                      if (modules_.recycle_wokers) JoinModule(modules_.recycle_wokers->loop().get(), "Join");
                    }},
      engine_row("project-quota task engine", task::TaskType::kProjectQuota, 13, 20, 19),
      queue_row("aws queue", m.aws_queue, "Aws queue stopped", 14,
                [this] {
                  CoreSync* sync = modules_.core_sync.get();
                  modules_.aws_queue->Enqueue(std::chrono::milliseconds(kFirstReConnectAwsMs),
                                              [sync] { sync->ReConnectAwsDown(); });
                  modules_.aws_queue->Enqueue(std::chrono::milliseconds(kFirstDropIdleAwsMs),
                                              [sync] { sync->DropIdleAwsS3Clients(); });
                },
                11, 10),
      queue_row("timer queue", m.timer_queue, "Timer queue stopped", 15,
                [this] {
                  CoreSync* sync = modules_.core_sync.get();
                  modules_.timer_queue->Enqueue(std::chrono::milliseconds(kFirstNetworkCheckMs),
                                                [sync] { sync->CheckNetwork(); });
                },
                9, 9),
      engine_row("tiering task engine", task::TaskType::kTiering, 16, 18, 17),
      engine_row("bucket-link task engine", task::TaskType::kBucketlink, 17, 19, 18),
      thread_row("NicDetectorV2", m.nic_detector, 18, 13, 12, "Nic detector stopped"),
      thread_row("SocketConnDetector", m.socket_conn_detector, 19, 14, 13, "Socket conn detector stopped"),
      // Ends the S3 requests in flight and their retry pauses, so the S3 jobs
      // and transfers end with the stop whatever the stores do.
      ModuleRow{.name = "S3 client pool",
                .stop_at = 10,
                .stop =
                    [this] {
                      if (modules_.aws_client_pool) modules_.aws_client_pool->Stop();
                    }},
  };
}

void App::initUdpServer() {
  UdpServerEnv env = MakeUdpServerEnv();
  auto udp_port = static_cast<unsigned short>(data_.config->conn_agent_port_udp.Val());
  if (platform_.make_udp_server) {
    modules_.udp_server =
        platform_.make_udp_server(data_.net_filter.get(), *data_.local_nic_list, data_.ack_store.get(), udp_port, env);
  } else {
    modules_.udp_server = std::make_unique<UDPServer>(data_.net_filter.get(), *data_.local_nic_list,
                                                      data_.ack_store.get(), udp_port, env);
  }
  ScopedLock send_lock(modules_.udp_server->send_mutex_);
  modules_.udp_server->SetMultiChannel(data_.config->enable_multi_channel.Val());
}

void App::initReceiver() {
  auto s3_events = std::make_shared<S3EventEnv>(S3EventEnv{
      .works = &data_.work_env,
      .s3_store = [this] { return data_.s3_store.get(); },
      .sync_s3_info = [this] { return modules_.core_sync && modules_.core_sync->DownloadAndSyncS3Info(); },
      .loop = [this] { return LinkLoop(); },
      .api_serving =
          [this] { return modules_.grpc_server && modules_.grpc_server->State() == GrpcServer::kStateStarted; }});
  // The limit as raised at start: the receiver keeps its connections within it.
  rlimit open_files{};
  const uint64_t open_files_limit = platform_.rlimit.get(&open_files) == 0 ? open_files.rlim_cur : 0;
  modules_.web_server =
      CreateWebServer(*data_.config, *data_.websrv_queue, platform_.websrv, std::move(s3_events), open_files_limit);
}

void App::initDetectors() {
  modules_.nic_detector = std::make_shared<NicDetectorV2>(*data_.node_env, kNicDetectWorkers);
  modules_.socket_conn_detector = std::make_shared<SocketConnDetector>(
      *data_.node_env, [this](NodeType type) -> AbstractNodeMap* { return getServerStoreFromType(type); });
  data_.node_env->SetSocketConnDetector(modules_.socket_conn_detector);
}

void App::initStatsModules() {
  const StatsInputs stats{.config = *data_.config,
                          .mgr_nodes = *data_.mgr_nodes,
                          .meta_nodes = *data_.meta_nodes,
                          .storage_nodes = *data_.storage_nodes,
                          .client_nodes = *data_.client_nodes,
                          .work_queue = *data_.work_queue,
                          .masters = *data_.request_masters,
                          .init_common = [this] { InitCommon(); }};
  modules_.stats_operator = CreateClientStatsOperator(stats);
  modules_.data_requestor_io = CreateIOStatsRequestor(stats);
}

RefreshTargets App::ClusterTargets() {
  RefreshTargets targets;
  targets.meta_nodes = data_.meta_nodes.get();
  targets.storage_nodes = data_.storage_nodes.get();
  targets.mgr_nodes = data_.mgr_nodes.get();
  targets.client_nodes = data_.client_nodes.get();
  targets.meta_mirror = data_.mds_mirror_mapper.get();
  targets.storage_mirror = data_.osd_mirror_mapper.get();
  targets.osd_mapper = data_.osd_mapper.get();
  targets.meta_states = data_.meta_state_store.get();
  targets.osd_states = data_.osd_state_store.get();
  synctk::WireAppHooks(targets, data_.meta_nodes.get(), data_.storage_nodes.get(), data_.mgr_nodes.get(),
                       data_.work_queue.get());
  return targets;
}

void App::initClusterStateModules() {
  modules_.core_sync = CreateCoreSync(*this, *data_.masters, ClusterTargets());
  modules_.node_list_requestor =
      std::make_unique<NodeListRequestor>(data_.masters.get(), ClusterTargets(), MgrUdpContact());
}

NodesTk::MgrUdpContact App::MgrUdpContact() {
  return NodesTk::MgrUdpContact{.server = modules_.udp_server.get(),
                                .cluster_addr = [config = data_.config.get()] { return config->ClusterAddr(); },
                                .port = static_cast<uint16_t>(data_.config->conn_mgr_port_udp.Val())};
}

void App::WorkersInit() {
  CreateWorkers(data_.config->nr_workers.Val(), "w", QueueWorkType_ALL, data_.work_queue);
  CreateWorkers(1, "dw", QueueWorkType_DIRECT, data_.work_queue);
  CreateWorkers(data_.config->nr_sub_workers.Val(), "subw", QueueWorkType_ALL, data_.sub_work_queue);
  CreateWorkers(data_.config->websrv_nr_workers.Val(), "websrv", QueueWorkType_DIRECT, data_.websrv_queue);
}

void App::CreateWorkers(unsigned count, const std::string& prefix, QueueWorkType type,
                        const std::weak_ptr<MultiWorkQueue>& queue) {
  for (unsigned i = 1; i <= count; i++) {
    auto worker = std::make_unique<Worker>(prefix + std::to_string(i), queue, type);
    worker->SetBufferLengths(kWorkerBufLen, kWorkerBufLen, 0);
    modules_.workers.push_back(std::move(worker));
  }
}

void App::startModules() {
  LOG(GENERAL, INFO, "Start modules");
  // The connection pools report a refused address to the NIC detector only
  // once it is known: before the first module sends a request, or a pair
  // refused at start would never be probed.
  data_.node_env->SetNicDetector(modules_.nic_detector);
  for (const ModuleRow* row : RowsInWalk(&ModuleRow::start_at)) {
    if (row->start_waits) {
      row->start();
      continue;
    }
    ScopedLock lock(modules_mutex_);
    row->start();
  }
}

std::vector<const App::ModuleRow*> App::RowsInWalk(int ModuleRow::*place) const {
  std::vector<const ModuleRow*> rows;
  for (const ModuleRow& row : module_rows_)
    if (row.*place != ModuleRow::kNotInWalk) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(),
                   [place](const ModuleRow* a, const ModuleRow* b) { return a->*place < b->*place; });
  return rows;
}

void App::DownloadAndApplyDynamicConfig() {
  LOG(GENERAL, CTX, "Start to sync config");
  if (!data_.config_source) return;
  DynamicConfigSource::Settings settings;
  if (!data_.config_source->DownloadConfigMap(NODETYPE_Agent, 0, settings)) return;
  ApplyDynamicSettings(*data_.config, std::move(settings));
  LOG(GENERAL, CTX, "Sync config finished");
}

void App::joinModules() {
  LOG(GENERAL, INFO, "Joining modules");
  // The timed joins below measure how long a module takes to end once asked
  // to: they start with the stop.
  while (!WaitForTerminate(std::chrono::milliseconds(1000))) {
  }
  // Every wait is bounded (JoinModule): a module that does not stop is
  // logged, and the process ends without it. The rows do not change once
  // the modules exist.
  for (const ModuleRow* row : RowsInWalk(&ModuleRow::join_at)) row->join();
}

void App::JoinModule(Thread* module, const char* log_function) {
  if (!WaitForModuleTermination(module, platform_.module_stop_limit, log_function))
    unstopped_.push_back(module->GetName());
}

void App::AwaitModule(const std::string& name, const std::function<bool(std::chrono::milliseconds)>& ended) {
  if (!ConfigTk::WaitForModuleStop(name, ended, platform_.module_stop_limit)) unstopped_.push_back(name);
}

void App::InitCommon() {
  synctk::CommonMapTargets targets;
  targets.osd_mapper = data_.osd_mapper.get();
  targets.standby_mapper = data_.osd_standby_mapper.get();
  targets.ec_mapper = data_.osd_ec_mapper.get();
  targets.pool_store = data_.pool_store.get();
  data_.common_map_flight.Run([&](const synctk::RefreshFlight::Sending& sending) {
    return synctk::DownloadCommonMap(targets, [this] { return data_.request_masters->RefMasterMgrWithin(0); }, sending);
  });
}

void App::StopModules() {
  ScopedLock lock(modules_mutex_);
  // A peer that stopped answering must not hold the stop: every exchange in
  // progress fails now, and none starts any more.
  exchanges_.AbortAll();
  for (const ModuleRow* row : RowsInWalk(&ModuleRow::stop_at)) row->stop();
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
  for (auto& worker : modules_.workers) worker->Start();
}

void App::WorkersStop() {
  for (auto& worker : modules_.workers) worker->TerminateSelf();
  for (auto& worker : modules_.workers) worker->TerminateAndWake();
}

void App::WorkersJoin() {
  for (auto& worker : modules_.workers) JoinModule(worker.get());
}

void App::logInfos() {
  LOG(GENERAL, INFO, "version={}", AgentVersion());
  LOG(GENERAL, INFO, "local_node={}.{}.{}", NodeTypeToStr(NODETYPE_Agent), data_.local_node_id, data_.local_node_id);
  NetworkCard::PrintNicInfo(*data_.local_nic_list, "conn pool");
  if (data_.net_filter->Count() != 0) LOG(GENERAL, INFO, "net_filter={}", data_.net_filter->Count());
  if (data_.tcp_filter->Count() != 0) LOG(GENERAL, INFO, "TCP-only filter={}", data_.tcp_filter->Count());
  data_.config->PrintConfig();
}
