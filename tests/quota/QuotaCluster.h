// QuotaCluster: the stand-in cluster for in-process tests of the quota
// works: the namespace cluster of the namespace tests (metadata servers on
// ports of their own, a master on the mgr role, the tiering and link
// tables) plus the stand-in's quota table, and a WorkEnv over it whose
// clock records pauses. Node pools allow more connections than the eight
// setters use, so the stand-in sees every request the agent has in flight.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>

#include "cluster-sim/SimQuotaTable.h"
#include "common/threading/SynchronizedCounter.h"
#include "namespace/NamespaceCluster.h"
#include "quota/AddOrUpdateProjectQuotaWork.h"
#include "quota/DeleteProjectQuotaWork.h"
#include "quota/ListProjectQuotaWork.h"
#include "task/TaskEngine.h"

namespace quotatest {

// The pools of the quota tests hold this many connections to a node.
inline constexpr uint32_t kPoolSize = 16;

struct Request {
  uint32_t op = AddOrUpdateProjectQuotaWork::kOpAdd;
  std::string path = "q";
  std::string space_limit;
  uint64_t inode_limit = 0;
  bool recursive = false;
  bool ignore_existing = false;
  bool project_continue = false;
};

struct Answer {
  LormErr err = LormErr_OK;
  std::string text;
};

struct ListAnswer {
  LormErr err = LormErr_OK;
  std::string text;
  PaskAgent::ListProjectQuotaResponse response;
};

// Threads of this process whose kernel name begins with `prefix`.
inline int ThreadsNamed(const std::string& prefix) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++count;
  }
  closedir(dir);
  return count;
}

class QuotaCluster {
 public:
  QuotaCluster() {
    // Before the first request: the pools read it at each use.
    PoolSettings wide;
    wide.nr_conn_socks_pernode = kPoolSize;
    ns.node_env.SetPoolSettings(wide);
    quota.Install(ns.cluster, &ns.names);
    ns.AddMds(1);
  }

  // The stand-in's record of the directory at `path`, by its entry id.
  std::optional<sim::SimQuotaRecord> RecordOf(const std::string& path) {
    auto entry = ns.names.Entry(path);
    if (!entry) return std::nullopt;
    for (const sim::SimQuotaRecord& record : quota.Records())
      if (record.path == path) return record;
    return std::nullopt;
  }
  // Seeds a record for the directory at `path` (which must be in the tree).
  void SeedRecord(const std::string& path, uint32_t status, sim::SimQuotaRecord record = {}) {
    auto entry = ns.names.Entry(path);
    const std::string& eid = entry->entry_id;
    record.time = StringTk::StrHexToUInt(eid.substr(eid.size() - 8));
    record.nid = StringTk::StrHexToUInt(eid.substr(eid.size() - 12, 4));
    record.cnt = StringTk::StrHexToUInt(eid.substr(0, eid.size() - 12));
    record.path = path;
    record.op_status = status;
    if (record.quota_id == 0) record.quota_id = 77;
    quota.SetRecord(record);
  }

  // An add as the service hands it over; `Work` is the request form or a
  // test's form of it.
  template <typename Work = AddOrUpdateProjectQuotaWork>
  Answer Run(const Request& r) {
    Answer answer;
    SynchronizedCounter counter;
    Work work(ns.Env(), &answer.text, &answer.err, &counter, r.op, r.path, r.space_limit, r.inode_limit, r.recursive,
              r.ignore_existing, r.project_continue);
    work.Process(nullptr, 0, nullptr, 0);
    counter.WaitForCount(1);
    return answer;
  }

  // A deletion as the service hands it over.
  Answer Delete(const std::string& path, const std::string& eid = "", bool force = false) {
    Answer answer;
    SynchronizedCounter counter;
    DeleteProjectQuotaWork work(ns.Env(), &answer.text, &answer.err, &counter, path, eid, force);
    work.Process(nullptr, 0, nullptr, 0);
    counter.WaitForCount(1);
    return answer;
  }
  // A listing as the service hands it over.
  ListAnswer List(const std::string& path, bool prefix = false) {
    ListAnswer answer;
    SynchronizedCounter counter;
    ListProjectQuotaWork work(ns.Env(), &answer.response, &answer.text, &answer.err, &counter,
                              ListProjectQuotaWork::ListForm(path), prefix);
    work.Process(nullptr, 0, nullptr, 0);
    counter.WaitForCount(1);
    return answer;
  }
  // The entry id of the directory at `path`.
  std::string EidOf(const std::string& path) { return ns.names.Entry(path)->entry_id; }
  // Stamps the directory or file at `path` with `project_id` as an earlier
  // add would have.
  void Stamp(const std::string& path, uint64_t project_id) { quota.SetProjectId(EidOf(path), project_id); }
  uint64_t IdOf(const std::string& path) { return quota.ProjectIdOf(EidOf(path)); }

  size_t Count(uint16_t type) const { return ns.cluster.Requests(type).size(); }

  // A project-quota engine over the cluster, never started: the task
  // workers' owner, whose running count and stop flag they use.
  std::unique_ptr<task::TaskEngine> Engine() {
    task::TaskEngine::Deps deps;
    deps.env = &env_keep;
    return std::make_unique<task::TaskEngine>(task::TaskType::kProjectQuota, deps);
  }
  // A fetched ProjectQuota task of the stand-in's table, as the engine
  // hands it to a worker: stored Running under a fresh id.
  task::Task FetchedTask(task::TaskOp op) {
    task::Task t;
    t.type = task::TaskType::kProjectQuota;
    t.op = op;
    t.status = task::TaskStatus::kRunning;
    t.id = ns.state.tasks().Add(t);
    return t;
  }

  nstest::NamespaceCluster ns;
  sim::SimQuotaTable quota{ns.state};
  WorkEnv env_keep = ns.Env();
};

}  // namespace quotatest
