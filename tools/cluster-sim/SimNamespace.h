// SimNamespace: the stand-in's file-system namespace, an in-memory tree whose
// entries are owned by the metadata servers of the cluster description (or
// by their mirror groups), and the handlers that make the metadata servers
// answer the owner lookup (LocateOwnerMDSMsg, with hand-overs between
// servers), the entry-information request (GetEntryInfoMsg) and the
// directory creation (MkDirMsg), and the management role the project-quota
// listing by path (ListProjectQuotaInfoMsg query type 2).
//
// The tree is the description's (SimClusterDesc::entries below the implied
// root, the root's owner SimClusterDesc::mds_root); it is rebuilt whenever
// the description changes. An entry whose parent directory is not listed
// cannot be reached. Entry ids are made from a counter in the description's
// order and the owner, in the file system's id form.
//
// A server is the metadata node whose port the request reached (give each
// its own listener, ClusterSim::ListenAsServer, for hand-overs). Answering a
// step of the walk, a server resolves the components it owns: from the entry
// at the request's current depth (which it must own: InternalError
// otherwise) it descends until the search depth, or until the next entry is
// owned elsewhere, and answers that entry and its depth. A missing component
// answers DontExist, a component below a non-directory NotDir, a request
// whose depths do not fit the path InvalidArgument, a port that names no
// metadata server UknownNode. An entry is owned by a server when its owner
// is the server, or for a mirrored entry when the server is a member of the
// owning group. GetEntryInfoMsg answers the entry's tiering id, bucket-link
// id and project id for an entry the server owns (DontExist otherwise), with
// the feature flags the request asked for, and the entry's stripe pattern.
//
// MkDirMsg, sent to a server that owns the parent directory, makes the
// directory in the tree: owned by the preferred node when the request names
// a known one (a group under a mirrored parent), else by the parent's owner;
// with the parent's tiering, project id and stripe pattern, and the request's
// bucket-link id (the parent's without one). A name that exists answers
// AlreadyExist (7) with the existing entry; an unknown or foreign parent
// DontExist, a parent that is no directory NotDir, a name that is empty or
// holds a '/' InvalidArgument. Made directories outlive changes of the
// description as long as their parent is still there. Both requests are
// counted per path (Count).
//
// Scripted faults: results() replaces the result codes of the answers;
// SimFault (ClusterSim) breaks the exchange itself; Locate and EntryInfo are
// public so that a test's own handler can alter an answer.
//
// Threading: every member may be called from any thread; one mutex guards
// the tree. The state outlives this object, and this object the cluster it
// is installed on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimResultScript.h"
#include "clustermap/StripePattern.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/messages/records/EntryInfo.h"

namespace sim {

class SimNamespace {
 public:
  explicit SimNamespace(const SimClusterState& state) : state_(state) {}

  // Registers the answers of 2001, 2035 and 2045, and of 2119 with query
  // type 2 (the other query types keep their own table).
  void Install(ClusterSim& cluster);

  std::unique_ptr<LocateOwnerMDSRespMsg> Locate(const SimRequest& req);
  std::unique_ptr<GetEntryInfoRespMsg> EntryInfoOf(const SimRequest& req);
  std::unique_ptr<MkDirRespMsg> MakeDir(const SimRequest& req);
  std::unique_ptr<ListProjectQuotaInfoRespMsg> QuotaDirs(const SimRequest& req);

  // The entry of `path` ("" or "/" for the root) as the answers carry it;
  // none when the tree holds no such entry.
  std::optional<EntryInfo> Entry(const std::string& path);

  // The requests of `type` (MkDirMsg, GetEntryInfoMsg) received about the
  // entry at `path` (normalised, "" for the root); also those refused.
  uint64_t Count(uint16_t type, const std::string& path);

  SimResultScript& results() { return results_; }

 private:
  struct TreeEntry {
    EntryInfo info;
    uint32_t tiering_id = 0;
    uint32_t bucket_link_id = 0;
    uint64_t project_id = 0;
    // Null: the default pattern.
    std::shared_ptr<const StripePattern> pattern;
  };

  // Rebuilds the tree when the description changed; the caller holds mutex_.
  void RefreshLocked();
  bool OwnsLocked(uint32_t server, const EntryInfo& entry) const;
  // The server a request reached, by the port.
  std::optional<uint32_t> ServerOf(const SimRequest& req) const;

  const SimClusterState& state_;
  SimResultScript results_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<uint64_t> built_version_;
  // By normalised path, the root under "".
  std::map<std::string, TreeEntry> entries_;
  std::map<std::string, std::string> path_of_id_;
  std::map<uint16_t, SimMirrorGroup> mds_groups_;
  std::vector<SimQuotaDir> quota_dirs_;
  // The directories MkDirMsg made, by path; put back after each rebuild.
  std::map<std::string, TreeEntry> made_;
  uint32_t made_counter_ = 0;
  std::map<std::pair<uint16_t, std::string>, uint64_t> counts_;
};

}  // namespace sim
