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
#include <string>
#include <unordered_set>
#include <vector>

#include "api/ApiCallBound.h"
#include "api/ApiEnv.h"
#include "app/AbstractApp.h"
#include "app/AppAccessPeer.h"
#include "app/DynamicConfigSource.h"
#include "common/threading/Mutex.h"
#include "common/threading/Worker.h"
#include "common/toolkit/SysInfo.h"
#include "namespace/WorkEnv.h"
#include "net/nic/NicPlatform.h"
#include "net/rpc/RpcClock.h"
#include "net/udp/UDPServer.h"
#include "nodes/ExchangeRegistry.h"
#include "nodes/HeartbeatMsgEx.h"
#include "nodes/MgrDiscovery.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "s3link/receiver/WebServerCreator.h"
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

  // How the modules ask the management servers over UDP: through the UDP
  // server, to the configured addresses. For the modules' creators, once the
  // UDP server exists.
  NodesTk::MgrUdpContact MgrUdpContact();

  // ApiEnv: the API request queue, the access-rule peer and the works'
  // environment (set once the data objects exist).
  MultiWorkQueue& ApiWorkQueue() override { return *data_.work_queue; }
  // The API server's own bound (ApiCallBound::kMaxWaitingCalls).
  ApiCallBound& ApiCalls() override { return api_calls_; }
  ClientAccessPeer& AccessPeer() override { return *data_.access_peer; }
  const WorkEnv& Works() override { return data_.work_env; }
  std::weak_ptr<MultiWorkQueue> SubWorkQueue() override { return data_.sub_work_queue; }
  std::shared_ptr<Node> RefLocalNode() override { return data_.local_node; }

  // Set before Run; replaces the default source, the master management
  // server (MgrConfigSource); null: the configuration cycle fetches nothing.
  void SetDynamicConfigSource(std::unique_ptr<DynamicConfigSource> source) { data_.config_source = std::move(source); }

  int getAppResult() const { return app_result_.load(); }
  Config* getConfig() { return data_.config.get(); }
  ICommonConfig* common_config() override;
  NetFilter* net_filter() override { return data_.net_filter.get(); }
  NetFilter* tcp_filter() override { return data_.tcp_filter.get(); }
  MultiWorkQueue* work_queue() const override { return data_.work_queue.get(); }
  bool local_node_is_master() const override;
  std::weak_ptr<MultiWorkQueue> sub_work_queue_weak_shared() const { return data_.sub_work_queue; }
  MultiWorkQueue* websrv_queue() const { return data_.websrv_queue.get(); }
  NicAddressListPtr local_nic_list_ptr() override { return data_.local_nic_list; }
  uint16_t local_node_id() const { return data_.local_node_id; }
  int GetNodeType() override { return NODETYPE_Agent; }
  TimerQueue* GetConfigQueue() const override { return modules_.config_queue.get(); }
  std::string QueryCidrByIp(const IpAddr& ip) override;
  NetMessageFactory* net_msg_factory() override { return data_.net_msg_factory.get(); }
  // The cluster map holders, empty until filled from the management server.
  OsdMapper* getOsdMapper() const { return data_.osd_mapper.get(); }
  StandbyMapper* get_osd_standby_mapper() const { return data_.osd_standby_mapper.get(); }
  MirrorMapper* get_osd_mirror_mapper() const { return data_.osd_mirror_mapper.get(); }
  ECMapper* get_osd_ec_mapper() const { return data_.osd_ec_mapper.get(); }
  PoolStore* pool_store() const { return data_.pool_store.get(); }
  MirrorMapper* get_mds_mirror_mapper() const { return data_.mds_mirror_mapper.get(); }
  OsdStateStore* getMetaStateStore() const { return data_.meta_state_store.get(); }
  OsdStateStore* getOsdStateStore() const { return data_.osd_state_store.get(); }
  NodeStoreMgmtEx* mgr_nodes() override { return data_.mgr_nodes.get(); }
  NodeStoreMetaEx* getMetaNodes() const { return data_.meta_nodes.get(); }
  NodeStoreStorageEx* getStorageNodes() const { return data_.storage_nodes.get(); }
  NodeStoreClients* getClientNodes() const override { return data_.client_nodes.get(); }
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
  LocalNode* local_node() override { return data_.local_node.get(); }
  std::shared_ptr<LocalNode> GetLocalNode() const { return data_.local_node; }
  // What the nodes, their pools and the exchanges with them take from the
  // application; null until the data objects exist.
  const NodeEnv* node_env() const;
  AckCache* ack_store() override { return data_.ack_store.get(); }
  // Null until the modules are created.
  UDPServer* getUDPServer() const override { return modules_.udp_server.get(); }
  GrpcServer* grpc_server() const { return modules_.grpc_server.get(); }
  WebServer* getWebServer() const { return modules_.web_server.get(); }
  recycle::RecycleWorkers* recycle_wokers() const { return modules_.recycle_wokers.get(); }
  // The bucket-link loop and keep-alive thread; null until the modules are
  // created.
  s3link::BucketLinkWorkers* s3link_workers() const { return modules_.s3link_workers.get(); }
  // The link loop as the S3 event receiver uses it; null until the modules
  // are started (the receiver then lists the links at the management
  // server).
  std::shared_ptr<s3link::ILinkWorkLoop> LinkLoop();
  CoreSync* getCoreSync() const { return modules_.core_sync.get(); }
  // The NIC detector; null until the modules are created.
  NicDetectorV2* GetNicDetector() const override { return modules_.nic_detector.get(); }
  // The socket-connection detector; null until the modules are created.
  SocketConnDetector* getSocketConndetector() const override { return modules_.socket_conn_detector.get(); }
  // The client-statistics requestors; null until the modules are created.
  StatsOperator* getClientStatsOperator() const override { return modules_.stats_operator.get(); }
  // The SLA data requestor; null until the modules are created.
  SlaDataRequestor* sla_data_requestor() const override { return data_.sla_data_requestor.get(); }
  // The engines of the tiering and of the bucket-link tasks; null until the
  // modules are created.
  task::TaskEngine* tiering_task_engine() const;
  task::TaskEngine* bucketlink_task_engine() const;
  // The network-check timer queue.
  TimerQueue* timer_queue() const { return modules_.timer_queue.get(); }
  // The S3 client queue: the reclaim of idle S3 clients and the probe of
  // down endpoints.
  TimerQueue* GetAwsQueue() const { return modules_.aws_queue.get(); }
  // The S3 clients of every bucket configuration, and the copy of the
  // management server's bucket, tiering and link configurations.
  AwsS3ClientPool* aws_client_pool() const { return modules_.aws_client_pool.get(); }
  S3Store* s3_store() const { return data_.s3_store.get(); }
  // Every worker of the three queues, in creation order.
  const std::list<std::unique_ptr<Worker>>& workers() const { return modules_.workers; }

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

  // A module as the lifecycle sees it: its name and its steps in the start,
  // stop and join walks, each with its place in that walk (kNotInWalk: none;
  // rows at the same place keep the order they were added in). A module's
  // row is added right after the module is built, so that a start that
  // failed half-way leaves rows of the built modules only, and a module
  // cannot be started without its stop and its join.
  struct ModuleRow {
    static constexpr int kNotInWalk = -1;
    std::string name;
    int start_at = kNotInWalk;
    std::function<void()> start;
    // Its start may wait for the cluster (the master search): it runs
    // without modules_mutex_, which that search takes.
    bool start_waits = false;
    int stop_at = kNotInWalk;
    std::function<void()> stop;
    int join_at = kNotInWalk;
    // Bounded by platform_.module_stop_limit; a module that does not end in
    // time goes into unstopped_.
    std::function<void()> join;
  };

  void runNormal();
  void initDataObjects();
  // The OSD mapping, the groups, the pools and the state stores, empty
  // until filled from the management server.
  void initClusterMapHolders();
  void initLocalNodeInfo();
  // The message factories, the node environment, the node stores with
  // their removal listeners, the heartbeats' context and the local node, in
  // the order each needs the ones before.
  void initNodeLayer();
  // The local node with its in-process pools and their request handler.
  void initLocalNode();
  // What the request works take from the application.
  void initWorkEnv();
  void initAccessPeer();
  // What the heartbeat handlers take: the stores, the management addresses
  // and the local NICs' RDMA; once the stores exist.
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
  // The rows of every module, in initModules before any module is built.
  void initModuleRows();
  void startModules();
  // The rows that take part in the walk of `place` (start_at, stop_at or
  // join_at), in its order.
  std::vector<const ModuleRow*> RowsInWalk(int ModuleRow::*place) const;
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

  // The objects that exist before any module (initDataObjects), in the
  // order they end, from the bottom. What the node layer refers to comes
  // first, so that it outlives the nodes: the configuration, filters and
  // NICs, the map holders, the catalogue's factory, the SLA requestor and the
  // node environment; then the removal listeners and the stores, whose nodes
  // end before all of these; then what refers to the stores and ends before
  // them: the heartbeats' context, the agent's factory (its handlers check
  // senders against the stores), the local node's handler, which decodes
  // with that factory, and the local node (which ends before its handler:
  // its streams' workers call it). Set on the main thread before the modules
  // exist, read-only afterwards.
  struct DataObjects {
    std::unique_ptr<Config> config;
    std::unique_ptr<NetFilter> net_filter;
    std::unique_ptr<NetFilter> tcp_filter;
    NicAddressListPtr local_nic_list;
    uint16_t local_node_id = 0;
    std::map<std::string, std::shared_ptr<NetFilter>> cidr_subnets;
    std::shared_ptr<MultiWorkQueue> work_queue;
    std::shared_ptr<MultiWorkQueue> websrv_queue;
    std::shared_ptr<MultiWorkQueue> sub_work_queue;
    std::unique_ptr<OsdMapper> osd_mapper;
    std::unique_ptr<StandbyMapper> osd_standby_mapper;
    std::unique_ptr<MirrorMapper> osd_mirror_mapper;
    std::unique_ptr<ECMapper> osd_ec_mapper;
    std::unique_ptr<PoolStore> pool_store;
    std::unique_ptr<MirrorMapper> mds_mirror_mapper;
    std::unique_ptr<OsdStateStore> meta_state_store;
    std::unique_ptr<OsdStateStore> osd_state_store;
    // Empty until the synchroniser fills it; it outlives the S3 clients and
    // every module that reads it.
    std::unique_ptr<S3Store> s3_store;
    // Decodes the answers of the exchanges with the cluster. Two factories,
    // as the agent's below must be: the node environment needs this one
    // before any store exists, and the handler classes need the stores.
    std::unique_ptr<NetMessageFactory> net_msg_factory;
    // Its thread starts with the modules and is stopped by the modules'
    // sla_data_requestor_stop. udp_msg_factory's SLA handlers fill its map:
    // the object outlives the factory.
    std::unique_ptr<SlaDataRequestor> sla_data_requestor;
    // What the cluster's nodes, their connection pools and the exchanges
    // with them take from the agent.
    std::unique_ptr<AppNodeEnv> node_env;
    // Attached to storage_nodes and meta_nodes; they outlive the stores.
    std::unique_ptr<ClusterMapRemoval> storage_removal;
    std::unique_ptr<ClusterMapRemoval> meta_removal;
    // They end in the order metadata, storage, management, clients.
    std::unique_ptr<NodeStoreClients> client_nodes;
    std::unique_ptr<NodeStoreMgmtEx> mgr_nodes;
    std::unique_ptr<NodeStoreStorageEx> storage_nodes;
    std::unique_ptr<NodeStoreMetaEx> meta_nodes;
    // Complete when built, after the stores and before the agent's factory
    // that refers to it.
    std::unique_ptr<HeartbeatContext> heartbeat_ctx;
    // Decodes datagrams and the local node's requests with the agent's
    // handler classes (received heartbeats, management address lists, SLA
    // answers), over heartbeat_ctx, the configuration, the client store and
    // sla_data_requestor.
    std::unique_ptr<AgentMessageFactory> udp_msg_factory;
    // Serves the requests that reach the local node's in-process streams;
    // outlives the local node's pools.
    std::unique_ptr<LocalRequestHandler> local_request_handler;
    std::shared_ptr<LocalNode> local_node;
    // The unbounded master lookup of the cluster-state modules.
    std::unique_ptr<MasterMgrSource> masters;
    // The bounded master lookup of the request works.
    std::unique_ptr<MasterMgrSource> request_masters;
    WorkEnv work_env;
    std::unique_ptr<AckCache> ack_store;
    std::unique_ptr<DynamicConfigSource> config_source;
    std::unique_ptr<AppAccessPeer> access_peer;
    // Callers of InitCommon share a refresh that has not sent yet.
    synctk::RefreshFlight common_map_flight{synctk::kCommonMapHolders, kCommonMapFigures};
  };

  // The modules (initModules), in the order they end, from the bottom: the
  // API server first (its services use the queues and the peer), the timer
  // jobs with the synchroniser they run on, the statistics requestors, the
  // task engines (their workers finish the task in hand, which may still use
  // the S3 clients and the cluster map), the link threads, the recycle loop,
  // the S3 clients, the S3 parser after the last client, the workers, the
  // detectors (their works probe the nodes' pools, so they end before the
  // nodes; the pools lose them from the environment as they go), the S3
  // event receiver and the UDP server (the works the workers ran answered
  // through their slots). Built under modules_mutex_ on the main thread;
  // StopModules reads them under it from any thread.
  struct Modules {
    // Out of line: the modules' classes are complete only in App.cc.
    explicit Modules(DataObjects& data);
    ~Modules();

    std::unique_ptr<UDPServer> udp_server;
    std::unique_ptr<WebServer> web_server;
    std::shared_ptr<SocketConnDetector> socket_conn_detector;
    std::shared_ptr<NicDetectorV2> nic_detector;
    std::list<std::unique_ptr<Worker>> workers;
    AtEnd s3_parser_end{&App::EndS3Parser};
    std::unique_ptr<AwsS3ClientPool> aws_client_pool;
    // It holds the local node, which must end with the App's release of it.
    std::unique_ptr<recycle::RecycleWorkers> recycle_wokers;
    std::unique_ptr<s3link::BucketLinkWorkers> s3link_workers;
    // Set once the link threads started.
    std::shared_ptr<s3link::ILinkWorkLoop> link_loop;
    // Tiering, Bucketlink and ProjectQuota, in this order.
    std::vector<std::unique_ptr<task::TaskEngine>> task_engines;
    std::unique_ptr<DataRequestorIOStats> data_requestor_io;
    // The SLA requestor's thread sends through the UDP server: it ends here,
    // with the other requestors, while its object stays with the data.
    StopAtEnd sla_data_requestor_stop;
    // The requestors poll the node stores until they are joined.
    std::unique_ptr<StatsOperator> stats_operator;
    std::unique_ptr<CoreSync> core_sync;
    std::unique_ptr<NodeListRequestor> node_list_requestor;
    std::unique_ptr<TimerQueue> aws_queue;
    std::unique_ptr<TimerQueue> config_queue;
    std::unique_ptr<TimerQueue> timer_queue;
    std::unique_ptr<GrpcServer> grpc_server;
  };

  // The members are destroyed in the reverse order of their declaration:
  // the modules end before the data objects, and everything before the
  // values that outlive every exchange and wait.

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

  // The works and the synchroniser read and replace it.
  SharedMutex exceeded_inode_lock_;
  std::unordered_set<uint64_t> exceeded_inode_projects_ GUARDED_BY(exceeded_inode_lock_);

  DataObjects data_;

  // Guards modules_ and module_rows_ while start-up builds them, against a
  // StopModules on another thread; once built they do not change and the
  // main thread reads them without it. A rule by phase, which the analysis
  // cannot express: the members stay unannotated.
  Mutex modules_mutex_;
  Modules modules_{data_};
  std::vector<ModuleRow> module_rows_;
};
