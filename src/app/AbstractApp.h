// AbstractApp: the base of the application object. It is the Thread whose
// body runs on the process's initial thread and the ThreadingApp every thread
// reaches through its thread-local application key. It holds the services the
// whole daemon shares: waiting for module threads to end, the out-of-memory
// handler, raising the open-files limit, the download of the client nodes,
// and the registry of the workers' records of the works they run. It is what
// the etcd client reaches of the application (etcd::ClientEnv). It also gives
// the defaults of the locator operations an application may leave out;
// several belong to the cluster's own servers (listeners, master switch,
// OSD blocking, stateful message servers) and have no effect in the agent.
//
// Threading: the locator operations read fields set before module threads
// start and take no lock. The work-information registry is guarded by its
// own mutex. WaitForModuleTermination runs on the owner of the module.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/config/ConfigTk.h"
#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/NodeType.h"
#include "etcd/ClientEnv.h"
#include "net/sock/NicAddress.h"

class AbstractNodeMap;
class AbstractUDPServer;
class AckCache;
class BitStore;
class ICommonConfig;
class LocalNode;
class MirrorMapper;
class MultiWorkQueue;
class NetFilter;
class NetMessageFactory;
class NicDetectorV2;
class Node;
class NodeStoreClients;
class NodeStoreServers;
class SocketConnDetector;
class TimerQueue;
class Worker;
// Modules of the cluster's own servers, which the agent does not run: its
// locator answers null for them.
class StatefulMsgSvr;
class SwitchMasterJob;
class TCPServerV2;

// Where IncreaseRlimitNrFd reaches the process's open-files limit.
struct RlimitOps {
  // getrlimit / setrlimit with RLIMIT_NOFILE: 0, or -1 with errno set.
  std::function<int(rlimit* out)> get = [](rlimit* out) { return getrlimit(RLIMIT_NOFILE, out); };
  std::function<int(const rlimit& limit)> set = [](const rlimit& limit) { return setrlimit(RLIMIT_NOFILE, &limit); };
};

class AbstractApp : public Thread, public ThreadingApp, public etcd::ClientEnv {
 public:
  // Set by the program entry before it builds the application; an
  // application built while it is false is a bug of the program.
  static std::atomic<bool> did_runtime_check_;

  // Throws InvalidConfigException "Bug: Runtime variables have not been
  // initialized" (also written to standard error) when the program entry did
  // not run first. Installs HandleOutOfMemFromNew as the new-handler.
  explicit AbstractApp(std::string name);
  ~AbstractApp() override;

  // The application body; runs on the process's initial thread.
  void Run() override = 0;
  // Asks every module to stop and returns at once; any thread, any number of
  // times.
  virtual void StopModules() = 0;

  // The master management node, searched for while none is known; empty
  // when none was found. Every caller in the daemon passes 0.
  virtual std::shared_ptr<Node> RefMasterMgr(int port) = 0;

  virtual ICommonConfig* common_config() = 0;
  virtual NetFilter* net_filter() = 0;
  virtual NetFilter* tcp_filter() = 0;
  virtual NetMessageFactory* net_msg_factory() = 0;
  virtual AbstractUDPServer* getUDPServer() const { return nullptr; }
  virtual MultiWorkQueue* work_queue() const { return nullptr; }
  // The queue for control works such as the etcd client's parallel leader
  // search; the agent offers none.
  virtual MultiWorkQueue* GetControlQueue() const { return nullptr; }
  // Whether the application's local node carries the master mark.
  virtual bool local_node_is_master() const { return false; }
  virtual bool app_start() { return false; }
  // The metadata mirror map of an application that keeps a general one.
  virtual MirrorMapper* mds_map_general() const { return nullptr; }
  // The state of each CIDR's network, by CIDR text.
  virtual std::map<std::string, int> cidr_states_map() const { return {}; }
  virtual SwitchMasterJob* switch_master_job() const { return nullptr; }
  virtual void BlockOsdNotify(unsigned short /*osd_id*/) {}
  virtual void NotifyMasterToBlock(NodeType /*type*/, unsigned short /*id*/, bool /*block*/) {}
  virtual bool IsMaster() { return false; }
  virtual AckCache* ack_store() = 0;
  virtual NodeStoreServers* mgr_nodes() = 0;
  virtual LocalNode* local_node() = 0;
  virtual NicAddressListPtr local_nic_list_ptr() = 0;
  // The list held by local_nic_list_ptr(), not a copy; kept alive by the
  // application for its whole life.
  NicAddressList* local_nic_list();
  // The agent has no NICs for sync traffic: empty.
  virtual NicAddressListPtr sync_nic_list_ptr() { return {}; }
  // A copy of the sync NIC list; empty when there is none.
  NicAddressList sync_nic_list();
  virtual NicDetectorV2* GetNicDetector() const { return nullptr; }
  virtual SocketConnDetector* getSocketConndetector() const { return nullptr; }
  // The node store of `type`; null for a type the application keeps none of.
  virtual AbstractNodeMap* getAbstractNodeMapFromType(NodeType /*type*/) const { return nullptr; }
  // The application's role; 0 for an application that does not say.
  virtual int GetNodeType() { return 0; }
  virtual TimerQueue* GetConfigQueue() const;
  // Prepares the stores of a server that keeps them on disk: true.
  virtual bool AppStoreInit(bool /*create*/, bool /*reload*/, bool /*backup*/) { return true; }
  virtual void AppStoreUnsetReloaded() {}
  virtual StatefulMsgSvr* GetStatefulMsgSvrByFD(int /*fd*/) { return nullptr; }
  virtual bool IsExceededInodeProjQuota(uint64_t /*project_id*/) { return false; }
  // The CIDR name of the network plane that contains `ip`; "" for none.
  virtual std::string QueryCidrByIp(const IpAddr& /*ip*/) { return ""; }
  virtual bool CheckCidr(const std::string& /*cidr*/) { return false; }
  virtual int CidrToId(const std::string& /*cidr*/) { return -1; }
  std::string IdToCidr(int /*id*/) override { return ""; }
  virtual int CidrCount() { return 0; }
  virtual bool ready_for_io() { return false; }
  virtual NodeStoreClients* getClientNodes() const = 0;
  // Hooks of the client store for the statistics records of a server that
  // keeps them per client: 0, no effect.
  virtual int UpdateNodeStatsClientUuid(unsigned /*node_id*/, const std::string& /*uuid*/) { return 0; }
  virtual int DeleteNodeStatsRecord(unsigned /*node_id*/) { return 0; }
  // Defaults that only log that they should not have been reached.
  void StartWorker(Worker* worker) override;
  virtual void StartListener(TCPServerV2* listener, unsigned index);
  virtual void DownloadAndApplyDynamicConfig();

  // Downloads every client node from the master management node and, when
  // the download holds any, makes the client store hold exactly them (logged
  // at DBG in "states" when that changed the store). Returns the download;
  // empty without a master, after a failed download (WARN "Failed to fetch
  // client nodes. err=<name>"; the store unchanged) and for an empty one (the
  // store unchanged).
  std::vector<std::shared_ptr<Node>> DownloadAndSyncClientsWithoutSyncSession();

  // Joins `module` when it has not been joined yet: a 2000 ms timed join,
  // then, when it still runs, "Waiting for module={} to stop", a join of at
  // most `limit` in all and "module={} stopped" (both WARN), or the ERR line
  // of a module that did not stop and false (ConfigTk::WaitForModuleStop).
  // Null is skipped.
  static bool WaitForModuleTermination(Thread* module, std::chrono::milliseconds limit = ConfigTk::kModuleStopLimit,
                                       const char* log_function = ConfigTk::kModuleWaitFunction);

  // The new-handler: writes a fixed text and the errno value to standard
  // error and to the log file with write(2), allocating nothing, then throws
  // std::bad_alloc.
  static void HandleOutOfMemFromNew();

  // Raises the open-files limit to the larger of rlimit_nofile and ten
  // million; when the process may not have that much, the soft limit is
  // raised to the hard one. Failures are logged and start-up goes on.
  static void IncreaseRlimitNrFd(ICommonConfig* config, const RlimitOps& ops = RlimitOps());

  // The largest of the `count` feature numbers, 0 for none.
  static unsigned GetHighestBitInFeatures(const unsigned* features, unsigned count);
  // Sizes `store` to the highest feature number plus one (one bit for no
  // features), clears it and sets the bit of every feature number.
  static void ConvertFeaturesToBitStore(const unsigned* features, unsigned count, BitStore* store);

  // Keeps a weak reference to a worker's record (workers register at start).
  void RegisterWorkInfo(std::weak_ptr<WorkInfo> info) override;
  // Replaces `header` by the six column names and appends one row per busy
  // work that has run at least `min_used_ms`: start time, worker name,
  // operation, milliseconds used, details, peer. Records that are gone are
  // dropped from the registry.
  virtual void GetWorkInfo(unsigned min_used_ms, std::vector<std::string>& header,
                           std::list<std::vector<std::string>>& rows);

 private:
  Mutex work_info_mutex_;
  std::list<std::weak_ptr<WorkInfo>> work_infos_ GUARDED_BY(work_info_mutex_);
};
