// The statistics modules of the application, built over its stores and its
// master lookup: the client-statistics requestors, the servers' I/O
// statistics requestor and the SLA data requestor. Each interval comes from
// the configuration as it stands when the module is built.
//
// Ownership: everything StatsInputs refers to belongs to the application
// and outlives the modules.
#pragma once

#include <functional>
#include <memory>

#include "stats/DataRequestorIOStats.h"
#include "stats/SlaDataRequestor.h"
#include "stats/StatsOperator.h"

class AbstractUDPServer;
class Config;
class MasterMgrSource;
class MultiWorkQueue;
class NodeStoreClients;
class NodeStoreMetaEx;
class NodeStoreMgmtEx;
class NodeStoreStorageEx;

struct StatsInputs {
  const Config& config;
  NodeStoreMgmtEx& mgr_nodes;
  NodeStoreMetaEx& meta_nodes;
  NodeStoreStorageEx& storage_nodes;
  NodeStoreClients& client_nodes;
  // The queue the I/O statistics works run on.
  MultiWorkQueue& work_queue;
  // The bounded master lookup of the request works.
  MasterMgrSource& masters;
  // Refreshes the cluster map from the master before each I/O pass.
  std::function<void()> init_common;
};

// The client-statistics requestors (client_stats_interval_sec).
std::unique_ptr<StatsOperator> CreateClientStatsOperator(const StatsInputs& in);

// The servers' I/O statistics requestor (query_interval).
std::unique_ptr<DataRequestorIOStats> CreateIOStatsRequestor(const StatsInputs& in);

// The SLA data requestor (sla_data_interval_sec). It sends its requests
// through the UDP server `udp` answers, which is built after it: the
// clients' answers reach its map through the UDP server's factory, which
// is built over it.
std::unique_ptr<SlaDataRequestor> CreateSlaDataRequestor(const Config& config, MasterMgrSource& masters,
                                                         std::function<AbstractUDPServer*()> udp);
