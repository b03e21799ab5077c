// App: the agent's application object. It builds the configuration, the data
// objects (filters, logger, work queues, the node stores, the cluster map
// holders, the local NIC list, node id and node, the message factory, the
// network-plane filters), checks the preconditions, creates, starts, joins
// and stops the modules (among them the core synchroniser with its timer
// jobs, the node-list requestor and the client-statistics requestors), and
// is the locator through which every thread reaches them. Modules whose
// subsystems are not part of the daemon yet are not in its lists.
//
// Result: 0 after a stop by signal, 1 after a configuration error, 2 when a
// module could not be created or could not start (ModuleInitException), 3
// after any other fatal error and after a stop caused by a module failure.
//
// Stop order: every exchange with the cluster in progress is aborted first
// and none starts afterwards, so no peer can hold the stop; the API server
// ends before the workers of the API request queue are told to stop, so that
// every call it still serves finds a worker for its work. The joins are
// timed from the stop on ("Waiting for module={} to stop" when slow).
//
// Threading: Run, with start-up and join, runs on the process's initial
// thread. StopModules and HandleModuleException run on any thread, also
// concurrently with start-up; the module fields are guarded by modules_mutex_
// while they are built. Fields set before the modules start never change
// afterwards and are read without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/ApiCallBound.h"
#include "api/ApiEnv.h"
#include "app/AbstractApp.h"
#include "app/AppAccessPeer.h"
#include "app/DynamicConfigSource.h"
#include "common/threading/Worker.h"
#include "common/toolkit/SysInfo.h"
#include "namespace/WorkEnv.h"
#include "net/nic/NicDiscovery.h"
#include "net/rpc/RpcClock.h"
#include "net/udp/UDPServer.h"
#include "nodes/ExchangeRegistry.h"
#include "nodes/HeartbeatMsgEx.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "s3link/WebServerCreator.h"
#include "stats/SlaDataRequestor.h"

class AbstractNetMessageFactory;
class AgentMessageFactory;
class AckCache;
class AwsS3ClientPool;
class ClusterMapRemoval;
class CoreSync;
class NicDetectorV2;
class SocketConnDetector;
class GrpcServer;
class LocalNode;
class LocalRequestHandler;
class MasterMgrSource;
namespace recycle {
class RecycleWorkers;
}
namespace s3link {
class BucketLinkWorkers;
class ILinkWorkLoop;
}  // namespace s3link
namespace task {
class TaskEngine;
enum class TaskType : uint32_t;
}  // namespace task
class NodeListRequestor;
class NodeStoreClients;
struct RefreshTargets;
class AppNodeEnv;
class NodeEnv;

class Config;
class ECMapper;
class MirrorMapper;
class MultiWorkQueue;
class NetMessageFactory;
class OsdMapper;
class OsdStateStore;
class PoolStore;
class StandbyMapper;
class DataRequestorIOStats;
class StatsOperator;
class NetFilter;
class S3Store;
class TimerQueue;

// Where the application reaches the host; tests replace parts of it.
struct AppPlatform {
  SysPlatform sys;
  // Its `rdma` probe null: the RDMA engine's probe.
  NicPlatform nic;
  RlimitOps rlimit;
  // Builds the UDP server from the filter, the local NICs, the
  // acknowledgement cache, the port and the environment; unset: the real
  // UDPServer.
  std::function<std::unique_ptr<UDPServer>(NetFilter*, const NicAddressList&, AckCache*, unsigned short,
                                           const UdpServerEnv&)>
      make_udp_server;
  // The process identity the privilege checks of the works read.
  ProcessIdentity identity = ProcessIdentity::Real();
  // The address the API server listens on (its port is http_port).
  std::string api_bind_address = "0.0.0.0";
  // How long an API request waits for a master to be found.
  std::chrono::milliseconds api_master_wait{5000};
  // The S3 event receiver's listening address, clock and alarm.
  WebServerPlatform websrv;
  // Builds the handler of the requests the agent sends to its own node from
  // the factory of the node registry's handler classes; unset: those
  // classes' own processing (FactoryRequestHandler).
  std::function<std::unique_ptr<LocalRequestHandler>(const AbstractNetMessageFactory&)> make_local_handler;
  // How long the stop waits for any one module before the process ends
  // without it.
  std::chrono::milliseconds module_stop_limit = ConfigTk::kModuleStopLimit;
};

// Carries the locator operations of applications that serve the cluster's
// requests; no fields or code of its own.
class IApp : public AbstractApp {
 public:
  using AbstractApp::AbstractApp;
};

class App : public IApp, public ApiEnv {
 public:
  App(int argc, char** argv, AppPlatform platform = AppPlatform());
  ~App() override;

  // Loads the configuration and runs the daemon until its modules stopped;
  // the result says how it ended (getAppResult).
  void Run() override;
  void StopModules() override;
  // Logs the failure of the calling module thread, sets result 3 and stops
  // every module.
  void HandleModuleException(std::exception& e) override;
  void DownloadAndApplyDynamicConfig() override;
  // The dynamic settings the workers and work queues read for every work
  // (ThreadingApp), from the configuration.
  uint64_t QueueThresholdMs() override;
  uint64_t CalcThresholdMs() override;
  bool ResyncOplogDelayIgnoreReadonlyIo() override;
  // The master management node; while none is known, searches for it until
  // one answers or the application stops (then empty). `port` is the local
  // port of the search's own UDP server while the application has none.
  NodeRef RefMasterMgr(int port) override;
  // Searches for the master until found (true) or the application stops;
  // each attempt reads cluster_addr anew, so a list the management servers
  // replaced is asked from the next attempt on.
  bool UpdateMgrNodes(int port);
  // The master management node; while none is known, searches for it at
  // most `limit` (then empty). For requests that must not wait forever.
  NodeRef RefMasterMgrWithin(std::chrono::milliseconds limit);
  // Refreshes the OSD mapping, the standby and EC groups and the pools from
  // the master, found within the requests' bounded wait; a failure is
  // logged and leaves the later holders as they were. Any thread.
  virtual void InitCommon();

  // ApiEnv: the API request queue, the access-rule peer and the works'
  // environment (set once the data objects exist).
  MultiWorkQueue& ApiWorkQueue() override { return *work_queue_; }
  // The API server's own bound (ApiCallBound::kMaxWaitingCalls).
  ApiCallBound& ApiCalls() override { return api_calls_; }
  ClientAccessPeer& AccessPeer() override { return *access_peer_; }
  const WorkEnv& Works() override { return work_env_; }
  std::weak_ptr<MultiWorkQueue> SubWorkQueue() override { return sub_work_queue_; }
  std::shared_ptr<Node> RefLocalNode() override { return local_node_; }

  // Set before Run; replaces the default source, the master management
  // server (MgrConfigSource); null: the configuration cycle fetches nothing.
  void SetDynamicConfigSource(std::unique_ptr<DynamicConfigSource> source) { config_source_ = std::move(source); }

  int getAppResult() const { return app_result_.load(); }
  Config* getConfig() { return config_.get(); }
  ICommonConfig* common_config() override;
  NetFilter* net_filter() override { return net_filter_.get(); }
  NetFilter* tcp_filter() override { return tcp_filter_.get(); }
  MultiWorkQueue* work_queue() const override { return work_queue_.get(); }
  bool local_node_is_master() const override;
  std::weak_ptr<MultiWorkQueue> sub_work_queue_weak_shared() const { return sub_work_queue_; }
  MultiWorkQueue* websrv_queue() const { return websrv_queue_.get(); }
  NicAddressListPtr local_nic_list_ptr() override { return local_nic_list_; }
  uint16_t local_node_id() const { return local_node_id_; }
  int GetNodeType() override { return NODETYPE_Agent; }
  TimerQueue* GetConfigQueue() const override { return config_queue_.get(); }
  std::string QueryCidrByIp(const IpAddr& ip) override;
  NetMessageFactory* net_msg_factory() override { return net_msg_factory_.get(); }
  // The cluster map holders, empty until filled from the management server.
  OsdMapper* getOsdMapper() const { return osd_mapper_.get(); }
  StandbyMapper* get_osd_standby_mapper() const { return osd_standby_mapper_.get(); }
  MirrorMapper* get_osd_mirror_mapper() const { return osd_mirror_mapper_.get(); }
  ECMapper* get_osd_ec_mapper() const { return osd_ec_mapper_.get(); }
  PoolStore* pool_store() const { return pool_store_.get(); }
  MirrorMapper* get_mds_mirror_mapper() const { return mds_mirror_mapper_.get(); }
  OsdStateStore* getMetaStateStore() const { return meta_state_store_.get(); }
  OsdStateStore* getOsdStateStore() const { return osd_state_store_.get(); }
  NodeStoreMgmtEx* mgr_nodes() override { return mgr_nodes_.get(); }
  NodeStoreMetaEx* getMetaNodes() const { return meta_nodes_.get(); }
  NodeStoreStorageEx* getStorageNodes() const { return storage_nodes_.get(); }
  NodeStoreClients* getClientNodes() const override { return client_nodes_.get(); }
  // The server store of `type` (metadata, storage, management); null for
  // clients and any other type.
  NodeStoreServers* getServerStoreFromType(NodeType type) const;
  // Any node store of `type`, the client store included; null otherwise.
  AbstractNodeMap* getAbstractNodeMapFromType(NodeType type) const override;
  // Append the string or numeric ids of the storage or metadata nodes, in
  // ascending numeric id, to what `list` already holds.
  void getStorageNodesAsStringList(std::list<std::string>* list);
  void getMetaNodesAsStringList(std::list<std::string>* list);
  void getStorageNodeNumIDs(std::list<unsigned>* list);
  void getMetaNodeNumIDs(std::list<unsigned>* list);
  // The agent's own node; requests to it are served in process.
  LocalNode* local_node() override { return local_node_.get(); }
  std::shared_ptr<LocalNode> GetLocalNode() const { return local_node_; }
  // What the nodes, their pools and the exchanges with them take from the
  // application; null until the data objects exist.
  const NodeEnv* node_env() const;
  AckCache* ack_store() override { return ack_store_.get(); }
  // Null until the modules are created.
  UDPServer* getUDPServer() const override { return udp_server_.get(); }
  GrpcServer* grpc_server() const { return grpc_server_.get(); }
  WebServer* getWebServer() const { return web_server_.get(); }
  recycle::RecycleWorkers* recycle_wokers() const { return recycle_wokers_.get(); }
  // The bucket-link loop and keep-alive thread; null until the modules are
  // created.
  s3link::BucketLinkWorkers* s3link_workers() const { return s3link_workers_.get(); }
  // The link loop as the S3 event receiver uses it; null until the modules
  // are started (the receiver then lists the links at the management
  // server).
  std::shared_ptr<s3link::ILinkWorkLoop> LinkLoop();
  CoreSync* getCoreSync() const { return core_sync_.get(); }
  // The NIC detector; null until the modules are created.
  NicDetectorV2* GetNicDetector() const override { return nic_detector_.get(); }
  // The socket-connection detector; null until the modules are created.
  SocketConnDetector* getSocketConndetector() const override { return socket_conn_detector_.get(); }
  // The client-statistics requestors; null until the modules are created.
  StatsOperator* getClientStatsOperator() const override { return stats_operator_.get(); }
  // The SLA data requestor; null until the modules are created.
  SlaDataRequestor* sla_data_requestor() const override { return sla_data_requestor_.get(); }
  // The engines of the tiering and of the bucket-link tasks; null until the
  // modules are created.
  task::TaskEngine* tiering_task_engine() const;
  task::TaskEngine* bucketlink_task_engine() const;
  // The network-check timer queue.
  TimerQueue* timer_queue() const { return timer_queue_.get(); }
  // The S3 client queue: the reclaim of idle S3 clients and the probe of
  // down endpoints.
  TimerQueue* GetAwsQueue() const { return aws_queue_.get(); }
  // The S3 clients of every bucket configuration, and the copy of the
  // management server's bucket, tiering and link configurations.
  AwsS3ClientPool* aws_client_pool() const { return aws_client_pool_.get(); }
  S3Store* s3_store() const { return s3_store_.get(); }
  // Every worker of the three queues, in creation order.
  const std::list<std::unique_ptr<Worker>>& workers() const { return workers_; }

  bool IsExceededInodeProjQuota(uint64_t project_id) override;
  void SetExceededInodeProjQuotaLists(const std::list<uint64_t>& ids);

  // The modules that had not stopped when Run returned (the stop gave up
  // on them after platform.module_stop_limit each). Their threads still
  // run and use the application's objects: the process must then end
  // without destroying the application. Read after Run.
  const std::vector<std::string>& UnstoppedModules() const { return unstopped_; }

 private:
  // The windows of the cluster-map refreshes' figures line (RefreshFlight):
  // at most one a second while works refresh the map, and none for fewer
  // calls than this.
  static constexpr synctk::RefreshFlight::FiguresWindow kCommonMapFigures{std::chrono::seconds(1), 1000};

  void runNormal();
  void initDataObjects();
  // The OSD mapping, the groups, the pools and the state stores, empty
  // until filled from the management server.
  void initClusterMapHolders();
  void initLocalNodeInfo();
  // The message factories, the node environment, the local node and the
  // node stores with their removal listeners.
  void initNodeLayer();
  // The local node with its in-process pools and their request handler.
  void initLocalNode();
  // What the request works take from the application.
  void initWorkEnv();
  void initAccessPeer();
  // What the heartbeat handlers take: the stores, the management addresses
  // and the local NICs' RDMA.
  void initHeartbeatContext();
  // Attaches the cluster map holders to the server stores' deletions; right
  // after the stores are built.
  void attachClusterMapToStores();
  void InitCidrSubnet();
  // What both kinds of UDP server take from the application: the datagram
  // factory, the settings and the network planes of the local NICs.
  UdpServerEnv MakeUdpServerEnv();
  void initModules();
  void initUdpServer();
  // The S3 event receiver with what its works take from the application.
  void initReceiver();
  // The NIC detector and the socket-connection detector over the stores.
  void initDetectors();
  // The client-statistics requestors and the servers' I/O statistics
  // requestor.
  void initStatsModules();
  void WorkersInit();
  void CreateWorkers(unsigned count, const std::string& prefix, QueueWorkType type,
                     const std::weak_ptr<MultiWorkQueue>& queue);
  void startModules();
  // The engine of the tasks of `type` (one of each is built); null before
  // the modules are created.
  task::TaskEngine* TaskEngineOf(task::TaskType type) const;
  void joinModules();
  void logInfos();
  void WorkersStart();
  void WorkersStop();
  void WorkersJoin();
  // The stop's bounded wait for one module: a thread, or a module whose
  // `ended(limit)` waits for its end (ConfigTk::WaitForModuleStop). One that
  // does not stop goes into unstopped_.
  // `log_function` names the stop lines (a literal).
  void JoinModule(Thread* module, const char* log_function = ConfigTk::kModuleWaitFunction);
  void AwaitModule(const std::string& name, const std::function<bool(std::chrono::milliseconds)>& ended);
  // The core synchroniser and the node-list requestor over the stores.
  void initClusterStateModules();
  RefreshTargets ClusterTargets();

  // The log's and the S3 parser's ends.
  static void EndLog();
  static void EndS3Parser();

  // Runs `end` when it is destroyed: a step of the destruction whose place
  // among the members says when it comes.
  class AtEnd {
   public:
    explicit AtEnd(void (*end)()) : end_(end) {}
    ~AtEnd() { end_(); }
    AtEnd(const AtEnd&) = delete;
    AtEnd& operator=(const AtEnd&) = delete;

   private:
    void (*const end_)();
  };

  // Stops and joins the thread `thread` holds, if any, when it is destroyed.
  class StopAtEnd {
   public:
    template <class T>
    explicit StopAtEnd(std::unique_ptr<T>& thread)
        : stop_([&thread] {
            if (thread) {
              thread->TerminateSelf();
              thread->Join();
            }
          }) {}
    ~StopAtEnd() { stop_(); }
    StopAtEnd(const StopAtEnd&) = delete;
    StopAtEnd& operator=(const StopAtEnd&) = delete;

   private:
    const std::function<void()> stop_;
  };

  // The members are destroyed in the reverse order of their declaration:
  // every block ends before the blocks declared above it, and within a block
  // what is declared later ends first.

  // Last of all the log the data objects opened goes.
  AtEnd log_end_{&App::EndLog};

  // Constant after construction.
  const int argc_;
  char** const argv_;
  const AppPlatform platform_;

  // Thread-safe by themselves; they outlive everything that may run an
  // exchange, pause between tries or ask for the result.
  std::atomic<int> app_result_{0};
  // Written by the main thread in joinModules, read after Run.
  std::vector<std::string> unstopped_;
  // The exchanges with the cluster in progress; the stop aborts them.
  ExchangeRegistry exchanges_;
  // The pauses between the tries of the works' exchanges, which end once
  // exchanges_ is aborted.
  RpcClock rpc_clock_{exchanges_};
  // The API calls waiting for their works.
  ApiCallBound api_calls_;

  // Guarded by exceeded_inode_lock_; the works and the synchroniser read
  // and replace it.
  std::shared_mutex exceeded_inode_lock_;
  std::unordered_set<uint64_t> exceeded_inode_projects_;

  // Set on the main thread before the modules exist, read-only afterwards.
  // What the node layer refers to comes first, so that it outlives the
  // nodes: the configuration, filters and NICs, the map holders, the
  // factories, the node environment, the local node's handler and the local
  // node (which ends before its handler: its streams' workers call it), the
  // removal listeners and then the stores, whose nodes end before all of
  // these.
  std::unique_ptr<Config> config_;
  std::unique_ptr<NetFilter> net_filter_;
  std::unique_ptr<NetFilter> tcp_filter_;
  NicAddressListPtr local_nic_list_;
  uint16_t local_node_id_ = 0;
  std::map<std::string, std::shared_ptr<NetFilter>> cidr_subnets_;
  std::shared_ptr<MultiWorkQueue> work_queue_;
  std::shared_ptr<MultiWorkQueue> websrv_queue_;
  std::shared_ptr<MultiWorkQueue> sub_work_queue_;
  std::unique_ptr<OsdMapper> osd_mapper_;
  std::unique_ptr<StandbyMapper> osd_standby_mapper_;
  std::unique_ptr<MirrorMapper> osd_mirror_mapper_;
  std::unique_ptr<ECMapper> osd_ec_mapper_;
  std::unique_ptr<PoolStore> pool_store_;
  std::unique_ptr<MirrorMapper> mds_mirror_mapper_;
  std::unique_ptr<OsdStateStore> meta_state_store_;
  std::unique_ptr<OsdStateStore> osd_state_store_;
  std::unique_ptr<NetMessageFactory> net_msg_factory_;
  // Built with the data objects; its thread starts with the modules and is
  // stopped by sla_data_requestor_stop_ below. udp_msg_factory_'s SLA
  // handlers fill its map: the object outlives the factory.
  std::unique_ptr<SlaDataRequestor> sla_data_requestor_;
  HeartbeatContext heartbeat_ctx_;
  // Decodes datagrams with the agent's handler classes, over heartbeat_ctx_,
  // the configuration, the client store and sla_data_requestor_.
  std::unique_ptr<AgentMessageFactory> udp_msg_factory_;
  // What the cluster's nodes, their connection pools and the exchanges with
  // them take from the agent.
  std::unique_ptr<AppNodeEnv> node_env_;
  // Serves the requests that reach the local node's in-process streams;
  // outlives the local node's pools.
  std::unique_ptr<LocalRequestHandler> local_request_handler_;
  std::shared_ptr<LocalNode> local_node_;
  // Attached to storage_nodes_ and meta_nodes_; they outlive the stores.
  std::unique_ptr<ClusterMapRemoval> storage_removal_;
  std::unique_ptr<ClusterMapRemoval> meta_removal_;
  std::unique_ptr<NodeStoreMgmtEx> mgr_nodes_;
  std::unique_ptr<NodeStoreMetaEx> meta_nodes_;
  std::unique_ptr<NodeStoreStorageEx> storage_nodes_;
  std::unique_ptr<NodeStoreClients> client_nodes_;
  // RefMasterMgr for the cluster-state modules.
  std::unique_ptr<MasterMgrSource> masters_;
  // The bounded master lookup of the request works.
  std::unique_ptr<MasterMgrSource> request_masters_;
  WorkEnv work_env_;
  std::unique_ptr<AckCache> ack_store_;
  std::unique_ptr<DynamicConfigSource> config_source_;
  std::unique_ptr<AppAccessPeer> access_peer_;
  // Callers of InitCommon share a refresh that has not sent yet.
  synctk::RefreshFlight common_map_flight_{kCommonMapFigures};

  // Built under modules_mutex_ on the main thread; StopModules reads them
  // under it from any thread. They end in this order, from the bottom: the
  // API server first (its services use the queues and the peer), the timer
  // jobs with the synchroniser they run on, the statistics requestors, the
  // task engines (their workers finish the task in hand, which may still
  // use the S3 clients and the cluster map), the link threads, the recycle
  // loop, the S3 clients and store, the S3 parser after the last client, the
  // workers, the detectors (their works probe the nodes' pools, so they end
  // before the nodes; the pools lose them from the environment as they go),
  // the S3 event receiver and the UDP server (the works the workers ran
  // answered through their slots).
  std::mutex modules_mutex_;
  std::unique_ptr<UDPServer> udp_server_;
  std::unique_ptr<WebServer> web_server_;
  std::shared_ptr<SocketConnDetector> socket_conn_detector_;
  std::shared_ptr<NicDetectorV2> nic_detector_;
  std::list<std::unique_ptr<Worker>> workers_;
  AtEnd s3_parser_end_{&App::EndS3Parser};
  std::unique_ptr<S3Store> s3_store_;
  std::unique_ptr<AwsS3ClientPool> aws_client_pool_;
  // It holds the local node, which must end with the App's release of it.
  std::unique_ptr<recycle::RecycleWorkers> recycle_wokers_;
  std::unique_ptr<s3link::BucketLinkWorkers> s3link_workers_;
  // Set once the link threads started.
  std::shared_ptr<s3link::ILinkWorkLoop> link_loop_;
  // Tiering, Bucketlink and ProjectQuota, in this order.
  std::vector<std::unique_ptr<task::TaskEngine>> task_engines_;
  std::unique_ptr<DataRequestorIOStats> data_requestor_io_;
  // The SLA requestor's thread sends through the UDP server: it ends here,
  // with the other requestors, while its object stays with the data.
  StopAtEnd sla_data_requestor_stop_{sla_data_requestor_};
  // The requestors poll the node stores until they are joined.
  std::unique_ptr<StatsOperator> stats_operator_;
  std::unique_ptr<CoreSync> core_sync_;
  std::unique_ptr<NodeListRequestor> node_list_requestor_;
  std::unique_ptr<TimerQueue> aws_queue_;
  std::unique_ptr<TimerQueue> config_queue_;
  std::unique_ptr<TimerQueue> timer_queue_;
  std::unique_ptr<GrpcServer> grpc_server_;
};
