// ListOsdsWork: lists the storage targets (OSDs) of the storage servers, all
// of them or those of one pool, or the metadata servers, as one row each:
// the node that holds it, its group and role, its reach and consistency
// state, its capacity level, its space and (for OSDs) its pool. Built by the
// API's ListOsds service, run once by a worker of the API request queue.
//
// It refreshes the cluster map from the master management node, asks the
// master for the capacity levels of the targets, asks each target's server
// for its space -- or the master for its last report, when the target is
// down -- and, for a dirty target, the resync job that would rebuild it.
// It writes the code and the text straight into the response's result
// record and copies the rows into the response only when every row was
// built; any failure leaves the answer without rows. The caller's
// error-code slot is set to OK on every path; the answer's code is in the
// response. The counter is counted last, on every path.
//
// Threading: runs on one worker; the response, the slot and the counter
// belong to the waiting call, which reads them only after the count. The
// messages are sent one after another. The environment's stores and map
// holders lock themselves; the state store's read lock is held only while
// one entry is copied.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "proto/listosds.pb.h"

class Node;
class NodeStoreServers;
class Pool;

// The capacity levels the master is asked for: of metadata servers (0) or
// of storage targets (1).
enum CapacityPoolQueryType : int { CapacityPoolQuery_Meta = 0, CapacityPoolQuery_Storage = 1 };
// The kind of target a capacity report is asked for; the numbers are also
// the listing's node type.
enum OsdCapacityReportType : int { OsdCapacityReport_Meta = 1, OsdCapacityReport_Storage = 2 };

class ListOsdsWork : public Work {
 public:
  static constexpr int kLevelCount = 4;

  // `osd_type` as the request carries it; `type_valid` and `node_type` as
  // the service derived them (valid for OSS 0 and MDS 1; node type 1 for
  // MDS, else 2).
  ListOsdsWork(const WorkEnv& env, PaskAgent::ListOsdsResponse* response, LormErr* err, SynchronizedCounter* counter,
               int osd_type, std::string pool_id, bool type_valid, int node_type);

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

  // The space text of a target: free and total space in GiB, free and total
  // inodes in units of 2^20, one decimal each, each figure rounded to single
  // precision first.
  static std::string FormatSpace(int64_t free_space, int64_t total_space, int64_t free_inodes, int64_t total_inodes);

 private:
  // Validates type and pool; false with the text set (possibly empty).
  bool CheckConfig();
  // Finds the master and loads the capacity levels; false with code and text.
  bool PrepareData();
  // Asks node `node_id` of `store` for the capacity levels and merges them.
  bool GetPoolsComm(NodeStoreServers* store, unsigned int node_id, CapacityPoolQueryType type);
  // Builds every row and copies them into the response; false with code
  // and text, no rows copied.
  bool Transmit();
  bool TransmitStorage(std::vector<PaskAgent::OsdInfo>& rows);
  bool TransmitMeta(std::vector<PaskAgent::OsdInfo>& rows);
  // Builds one row and appends it, also when a step failed; false (code 1,
  // the last failing step's text) when one did.
  bool GetOsdInfo(uint16_t osd_id, bool is_master, Node& node, uint16_t group_id,
                  std::vector<PaskAgent::OsdInfo>& rows);
  void TransmitOsdList(std::vector<PaskAgent::OsdInfo>& rows);

  bool GetStateInfo(uint16_t osd_id, std::string& out);
  // "rebuild" when the resync job of the dirty target runs, else `dirty`.
  std::string ConsistencyWithResync(uint16_t osd_id, const std::string& dirty);
  bool GetCapacityPoolInfo(uint16_t osd_id, std::string& out);
  bool GetSpaceInfo(uint16_t osd_id, Node& node, std::string& out);
  void GetPoolInfo(uint16_t osd_id, std::string& out);
  // The master's last report of one target; false (code 1) without a master
  // or on a failed exchange.
  bool GetOsdCapacityReport(OsdCapacityReportType type, uint16_t osd_id, int64_t& free_space, int64_t& total_space,
                            int64_t& free_inodes, int64_t& total_inodes);

  bool IsStorage() const { return node_type_ == OsdCapacityReport_Storage; }
  OsdStateStore* States() const { return IsStorage() ? env_.osd_states : env_.meta_states; }
  void SetCode(LormErr code) { result_->set_error_code(static_cast<uint32_t>(code)); }
  void SetText(const std::string& text) { result_->set_result(text); }

  // Constant after construction.
  const WorkEnv& env_;
  PaskAgent::ListOsdsResponse* const response_;
  LormErr* const err_;
  SynchronizedCounter* const counter_;
  const int osd_type_;
  const std::string pool_id_;
  const bool type_valid_;
  const int node_type_;

  // The run's own state.
  PaskAgent::ResMes* result_ = nullptr;
  CapacityPoolQueryType query_type_ = CapacityPoolQuery_Storage;
  std::shared_ptr<Pool> pool_;
  NodeStoreServers* mgr_nodes_ = nullptr;
  uint32_t master_id_ = 0;
  std::array<std::list<uint16_t>, kLevelCount> levels_;
};
