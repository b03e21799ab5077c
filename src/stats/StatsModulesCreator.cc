/*
 * Builds the stats modules from the configuration and the shared inputs. Each function hands its
 * module pointers to objects the module does not own, so these must outlive it.
 */
#include "stats/StatsModulesCreator.h"

#include <utility>
#include <vector>

#include "common/config/Config.h"
#include "net/rpc/ClusterMap.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/NodeUdpSend.h"
#include "nodes/sync/NodeStoreClients.h"

std::unique_ptr<StatsOperator> CreateClientStatsOperator(const StatsInputs& in) {
  // The clock is left at its default, Time::NowCoarse.
  DataRequestorStats::Deps deps{&in.meta_nodes, &in.storage_nodes};
  deps.mgr_nodes = &in.mgr_nodes;
  deps.client_nodes = &in.client_nodes;
  return std::make_unique<StatsOperator>(in.config.client_stats_interval_sec.Val(), false, deps);
}

std::unique_ptr<DataRequestorIOStats> CreateIOStatsRequestor(const StatsInputs& in) {
  DataRequestorIOStats::Deps deps;
  deps.meta_nodes = &in.meta_nodes;
  deps.storage_nodes = &in.storage_nodes;
  deps.work_queue = &in.work_queue;
  deps.init_common = in.init_common;
  // Captures the address of the master source rather than `in`, so the callback does not depend on
  // the StatsInputs object.
  deps.ref_master = [masters = &in.masters] { return masters->RefMasterMgrWithin(0); };
  return std::make_unique<DataRequestorIOStats>(in.config.query_interval.Val() * 1000, std::move(deps));
}

std::unique_ptr<SlaDataRequestor> CreateSlaDataRequestor(const Config& config, MasterMgrSource& masters,
                                                         std::function<AbstractUDPServer*()> udp) {
  // fetch_clients, list_quota_dirs and wait stay unset, which selects the requestor's own
  // download, exchange and wait.
  SlaDataRequestor::Deps deps{
      .ref_master = [masters = &masters] { return masters->RefMasterMgrWithin(0); },
      // One sending pass, no answer awaited: the answers arrive on their own.
      .send_to_clients =
          [udp = std::move(udp)](const std::vector<NodeRef>& clients, GetSlaInfoMsg& msg) {
            // udp() is called at each send, not at creation, so the server is looked up when it is
            // needed.
            NodesTk::SendToNodes(*udp(), clients, &msg, 0, 0);
          }};
  return std::make_unique<SlaDataRequestor>(config.sla_data_interval_sec.Val(), std::move(deps));
}
