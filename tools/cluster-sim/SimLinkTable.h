// SimLinkTable: the stand-in's bucket-link state and the handlers that
// answer the agent's bucket-link requests from it.
//
// Management role (the link-table operation, 2183): link records by id,
// each answer's result a Linux error number as the real server's is.
//   CreateLink       stores the carried record under the next free id
//                    (never 0, never reused) and answers that id; a record
//                    carried in state Invalid is stored New
//   DeleteLink       removes the record; ENOENT (2) for an unknown id
//   StatLink         answers the one record; ENOENT for an unknown id
//   ListLinks        id 0: the first kListPage records in id order (Deleted
//                    ones included); another id: that one (ENOENT when
//                    unknown)
//   ListPartLinks    page `page_number` (from 1) of `page_size` records in
//                    id order, of the records whose root directory holds
//                    `search_key` when the request carries one (0x20); the
//                    number of those records as `total` when asked (0x10);
//                    EINVAL (22) for page 0 or size 0. SetPaging makes it
//                    answer as other servers do (SimLinkPaging)
//   UpdateLink.*     merges the part of the carried record that the
//                    sub-operation changes into the one of its id
//                    (BucketLink::Update: state, progress with the run
//                    record, configuration, subscribe counts added); an
//                    ended run the History update carries joins the link's
//                    past runs of its kind; ENOENT for an unknown id. A
//                    state change into Importing or Exporting of a link
//                    without a working agent assigns it the job agent
//                    (SetJobAgent), when there is one
//   UpdateLink.Heartbeat
//                    records the carried working agent (Heartbeats) and
//                    answers 0 whatever the id (the agents' keep-alive
//                    carries id 0); a held link of that id takes the agent
//   SubscribeLink, UnSubscribeLink
//                    take the carried subscription when the link is held
//   History          the record (with its current run) and its past runs
//                    of the kind asked, oldest first; no record for an
//                    unknown id
//   CleanLink        answered 0
//   anything else    EOPNOTSUPP (95)
// CreateLink, DeleteLink, UpdateLink.*, SubscribeLink, UnSubscribeLink,
// History and CleanLink are recorded (Calls) with the carried record and
// the request's feature flags (0x01 on DeleteLink: forced), scripted
// answers included.
// Metadata role:
//   2189 (file op)   0; RofFile (55) with the file's entry for a first
//                    attempt at a file a test marked as a link stub; a
//                    request carrying the file's own entry gets it back
//   1226 (link kv)   op 1 lists the seeded entries under `prefix` after
//                    `key`, in key order, at most `size` and at most
//                    kKvPage per page, with the last listed key; op 2
//                    removes the entries under `prefix`; any other op
//                    InvalidArgument (20)
//   3048, 1186, 1190, 2049
//                    record what they set under the entry id they name
//                    (EntrySets) and answer 0; a 1186 carrying a purge key
//                    also stores it as an entry (value: the path) for 1226,
//                    held by the metadata server it reached (each server
//                    lists and drops its own entries and the seeded ones)
// Every answer's result can be scripted per type and operation
// (operation: the link operation's 16-bit code for 2183, the op of 1226,
// SimResultScript::kAnyOp otherwise).
//
// Threading: every member may be called from any thread; one mutex guards
// the state. Handlers run on the cluster's connection threads.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"

namespace sim {

// One recorded request of the link table.
struct SimLinkCall {
  s3link::BucketLinkOp op;
  s3link::BucketLink link;
  uint16_t flags = 0;
};

// One past run of a link, as the table is seeded with it.
struct SimLinkRun {
  uint32_t link_id = 0;
  bool import = true;
  s3link::LinkHistory run;
};

// What the metadata requests of the bucket-link pipeline set on one entry.
struct SimFileS3Info {
  int32_t layer = 0;
  std::string etag;
  std::string s3_key;
  std::string kv_key;
  std::string path;
};
struct SimEtagRefresh {
  std::string etag;
  std::string full_path;
};
struct SimEntrySets {
  std::optional<SimEtagRefresh> etag;
  std::optional<SimFileS3Info> s3_info;
  std::optional<int64_t> hot_size;
  // For a directory: its entries' bucket-link marks by name (0: cleared).
  std::map<std::string, uint32_t> dentries;
};

// Ways of the paged listing in which management servers differ.
struct SimLinkPaging {
  // `total` leaves the Deleted records out.
  bool total_without_deleted = false;
  // A page past the last one answers the last one again.
  bool repeat_last_page = false;
};

class SimLinkTable {
 public:
  static constexpr int32_t kENOENT = 2;
  static constexpr int32_t kEINVAL = 22;
  static constexpr int32_t kEOPNOTSUPP = 95;
  // The largest page of link key-value entries.
  static constexpr uint32_t kKvPage = 1000;
  // The most records one link listing (ListLinks) answers.
  static constexpr size_t kListPage = 8000;

  // Replaces the records (by their link_id; 0 is refused by the parsers
  // that feed this) and their past runs; the next new id follows the
  // largest. Drops the calls.
  void Seed(const std::vector<s3link::BucketLink>& links, const std::vector<SimLinkRun>& runs = {});
  // The past runs of one kind of a link, oldest first.
  std::vector<s3link::LinkHistory> Runs(uint32_t id, bool import) const;
  std::map<uint32_t, s3link::BucketLink> Links() const;
  std::optional<s3link::BucketLink> Link(uint32_t id) const;
  // One S3 configuration record per link, as the S3 configuration answer
  // sends them: the link id and the import bucket (the export bucket for a
  // link without one).
  std::list<S3LinkCfg> S3LinkCfgs() const;
  std::vector<SimLinkCall> Calls() const;
  // The working agents the heartbeats named, in arrival order.
  std::vector<uint32_t> Heartbeats() const;
  // The agent that links starting a job without one are assigned to (0:
  // none, they stay unassigned).
  void SetJobAgent(uint32_t agent);
  // How ListPartLinks answers from now on (a fresh table: neither way).
  void SetPaging(SimLinkPaging paging);

  // The file `name` in the directory `parent_entry_id` is a link stub whose
  // own entry is `file`.
  void MarkLinkStub(const std::string& parent_entry_id, const std::string& name, EntryInfo file);
  void SetKvEntries(std::map<std::string, std::string> entries);
  std::map<std::string, std::string> KvEntries() const;
  // What was set on the entry, none when nothing was.
  std::optional<SimEntrySets> EntrySets(const std::string& entry_id) const;

  // The results that replace the computed answers.
  SimResultScript& script() { return script_; }
  // The errno answer of one link operation.
  void ScriptLinkOp(s3link::BucketLinkOp op, int32_t errno_result) {
    script_.Set(kLinkOpType, op.Code(), errno_result);
  }

  // Called with the parent directory's entry id, the name and the link id
  // of every dentry mark (2049) the table accepts, under the table's lock;
  // set before the handlers run.
  void SetDentryHook(std::function<void(const std::string&, const std::string&, uint32_t)> hook) {
    dentry_hook_ = std::move(hook);
  }

  // Registers the handlers on `cluster`; the table must outlive it.
  void Install(ClusterSim& cluster);

 private:
  static constexpr uint16_t kLinkOpType = s3link::BucketLinkOpMsg::kType;

  std::unique_ptr<NetMessage> LinkOp(const SimRequest& req);
  std::unique_ptr<NetMessage> FileOp(const SimRequest& req);
  std::unique_ptr<NetMessage> LinkKv(const SimRequest& req);
  std::unique_ptr<NetMessage> EntrySet(const SimRequest& req);
  // The link-table operation itself, under the lock.
  int32_t ApplyLinkOp(const s3link::BucketLinkOpMsg& ask, s3link::BucketLinkOpRespMsg& resp);
  void ListPart(const s3link::BucketLinkOpMsg& ask, s3link::BucketLinkOpRespMsg& resp) const;
  // Gives a link that starts a job without a working agent the job agent.
  void AssignJobAgent(s3link::BucketLink& link) const;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint32_t, s3link::BucketLink> links_;
  // Past runs by link id and kind (true: imports).
  std::map<std::pair<uint32_t, bool>, std::vector<s3link::LinkHistory>> runs_;
  uint32_t next_id_ = 1;
  std::vector<SimLinkCall> calls_;
  std::vector<uint32_t> heartbeats_;
  uint32_t job_agent_ = 0;
  SimLinkPaging paging_;
  std::map<std::pair<std::string, std::string>, EntryInfo> stubs_;
  std::map<std::string, std::string> kv_;
  // The port of the metadata server a 1186 wrote the record at; a seeded
  // record has none and is held by every server.
  std::map<std::string, uint16_t> kv_server_;
  std::map<std::string, SimEntrySets> entry_sets_;

  // Set before the handlers run.
  std::function<void(const std::string&, const std::string&, uint32_t)> dentry_hook_;

  // Thread-safe by itself.
  SimResultScript script_;
};

}  // namespace sim
