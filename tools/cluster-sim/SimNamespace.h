// SimNamespace: the stand-in's file-system namespace, an in-memory tree whose
// entries are owned by the metadata servers of the cluster description (or
// by their mirror groups), and the handlers that make the metadata servers
// answer the owner lookup (LocateOwnerMDSMsg, with hand-overs between
// servers), the entry-information request (GetEntryInfoMsg), the attribute
// change (SetAttrMsg) and the directory-pattern change (SetDirPatternMsg),
// and the management role the project-quota listing by path
// (ListProjectQuotaInfoMsg query type 2). The directory requests
// (SimDirectoryOps) change the tree through the calls below.
//
// The tree is the description's (SimClusterDesc::entries below the implied
// root, then the files of SimClusterDesc::entry_files; the root's owner
// SimClusterDesc::mds_root); it is rebuilt whenever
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
// owning group. GetEntryInfoMsg answers the entry's stripe pattern, data
// location, tiering id, bucket-link id and project id for an entry the
// server owns (DontExist otherwise), with the feature flags the request
// asked for. SetAttrMsg answers 0 for an entry the server owns (DontExist
// otherwise) and changes nothing. SetDirPatternMsg replaces the pattern of
// a directory the server owns (DontExist for an unknown entry, NotDir for a
// file), which later answers show until the description changes.
//
// A made directory (MakeDir, for MkDirMsg) is owned by the preferred node
// when the request names a known one (a known group under a mirrored
// parent), else by the parent's owner; it has the parent's tiering id,
// project id and stripe pattern, and the request's bucket-link id (the
// parent's without one). Made directories outlive changes of the
// description as long as their parent is still there. MkDirMsg and
// GetEntryInfoMsg requests are counted per path (Count).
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
#include <functional>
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
#include "common/toolkit/LormErr.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/messages/records/EntryInfo.h"

namespace sim {

class SimNamespace {
 public:
  explicit SimNamespace(const SimClusterState& state) : state_(state) {}

  // Registers the answers of 2035, 2045, 2025 and 2047, and of 2119 with
  // query type 2 (the other query types keep their own table; a
  // SimQuotaTable installed later answers query type 2 in its place).
  void Install(ClusterSim& cluster);

  std::unique_ptr<LocateOwnerMDSRespMsg> Locate(const SimRequest& req);
  std::unique_ptr<GetEntryInfoRespMsg> EntryInfoOf(const SimRequest& req);
  std::unique_ptr<ListProjectQuotaInfoRespMsg> QuotaDirs(const SimRequest& req);
  std::unique_ptr<NetMessage> SetAttrOf(const SimRequest& req);
  std::unique_ptr<NetMessage> SetDirPatternOf(const SimRequest& req);

  // The entry of `entry_id` when metadata server `server` owns it.
  std::optional<EntryInfo> EntryOwnedBy(uint32_t server, const std::string& entry_id);
  // The stripe pattern the namespace holds for `path`; none for no entry.
  std::optional<SimPatternDesc> PatternOf(const std::string& path);

  // A pattern object of the description's type (Raid0 for a type outside
  // 1..4), and back.
  static std::unique_ptr<StripePattern> MakePattern(const SimPatternDesc& desc);
  static SimPatternDesc DescOf(const StripePattern& pattern);

  // The entry of `path` ("" or "/" for the root) as the answers carry it;
  // none when the tree holds no such entry.
  std::optional<EntryInfo> Entry(const std::string& path);

  // The requests of `type` (MkDirMsg, GetEntryInfoMsg) received about the
  // entry at `path` (normalised, "" for the root); also those refused.
  uint64_t Count(uint16_t type, const std::string& path);
  // Counts a request of `type` about `name` in the directory `parent_id`;
  // one about an unknown parent is not counted.
  void Note(uint16_t type, const std::string& parent_id, const std::string& name);

  SimResultScript& results() { return results_; }

  // The changes of the tree that the directory requests make (SimDirectoryOps
  // answers them). `server` is the metadata node the request reached; each
  // names its directory by entry id, which that server must own
  // (InternalError otherwise); an unknown id is DontExist. Changes last until
  // the description changes, except made directories (see above).

  // One page of `dir_id`'s entries from the cursor `offset`, at most `max`
  // of them, with each one's cursor; `next` becomes the cursor after the page. Entries are listed in
  // the order they were made, each under a cursor of its directory that
  // never changes, so a listing goes on correctly while entries already
  // listed are removed (0 starts a listing).
  // With `keep`, only the entries it accepts (given their path and entry)
  // fill the page; the others are passed over and the page fills on from the
  // next cursors. `paths`, when given, receives each listed entry's path.
  [[nodiscard]] LormErr List(uint32_t server, const std::string& dir_id, int64_t offset, uint32_t max,
                             std::vector<EntryInfo>& page, std::vector<int64_t>& cursors, int64_t& next,
                             const std::function<bool(const std::string&, const EntryInfo&)>& keep = {},
                             std::vector<std::string>* paths = nullptr);
  // The S3 identity a made file records and the entry-information answer
  // shows (file size and S3 size both `size`; the ETag as given).
  struct FileIdentity {
    std::string key;
    uint32_t bucket_link_id = 0;
    int64_t size = 0;
    std::string etag;
  };
  // A new regular file `name` in `parent_id`, owned by the parent's owner,
  // with the parent's tiering and project ids and stripe pattern and the
  // given identity: `made` is the new entry. AlreadyExist when the name is
  // taken, InvalidArgument for a name that is empty or holds a '/'. Made
  // files outlive description changes as made directories do.
  [[nodiscard]] LormErr MakeFile(uint32_t server, const std::string& parent_id, const std::string& name,
                                 const FileIdentity& identity, EntryInfo& made);
  // The entry `name` of the directory `parent_id` that `server` owns, with
  // its path: DontExist when there is none (see the tree changes for the
  // directory's own codes).
  [[nodiscard]] LormErr Child(uint32_t server, const std::string& parent_id, const std::string& name,
                              EntryInfo& entry, std::string& path);
  // The path of the entry `entry_id` when metadata server `server` owns it.
  std::optional<std::string> PathOwnedBy(uint32_t server, const std::string& entry_id);
  // The path of the entry `entry_id`, whoever owns it.
  std::optional<std::string> PathOf(const std::string& entry_id);
  // A new directory `name` in `parent_id`, owned by `preferred` when that
  // is a known node (see above), with the link id `bucket_link_id` when
  // given: `made` is the new entry. AlreadyExist when the name is taken
  // (`made` is then the existing entry), InvalidArgument for a name that is
  // empty or holds a '/'.
  [[nodiscard]] LormErr MakeDir(uint32_t server, const std::string& parent_id, const std::string& name,
                                std::optional<uint16_t> preferred, std::optional<uint32_t> bucket_link_id,
                                EntryInfo& made);
  // Removes `name` of `parent_id`: with `dir` an empty directory (NotDir for
  // another type, NotEmpty while it holds entries), else a non-directory
  // (InvalidArgument for a directory).
  [[nodiscard]] LormErr Remove(uint32_t server, const std::string& parent_id, const std::string& name, bool dir);
  // Moves `old_name` of `from_id` to `new_name` of `to_id`, with everything
  // below it: AlreadyExist when the target name is taken.
  [[nodiscard]] LormErr Move(uint32_t server, const std::string& from_id, const std::string& old_name,
                             const std::string& to_id, const std::string& new_name);
  // Marks the entry `name` of the directory `parent_id` with the bucket
  // link `link_id` (0 clears it), as a link root's dentry mark sets it;
  // nothing for an unknown entry.
  void MarkBucketLink(const std::string& parent_id, const std::string& name, uint32_t link_id);
  // The metadata node a request reached, by the port.
  std::optional<uint32_t> ServerOf(const SimRequest& req) const;

 private:
  struct TreeEntry {
    EntryInfo info;
    uint32_t tiering_id = 0;
    uint32_t bucket_link_id = 0;
    uint64_t project_id = 0;
    SimPatternDesc pattern;
    uint32_t data_location = 0;
    // Made files only: the recorded S3 identity.
    std::optional<FileIdentity> identity;
  };

  // Rebuilds the tree when the description changed; the caller holds mutex_.
  void RefreshLocked();
  bool OwnsLocked(uint32_t server, const EntryInfo& entry) const;
  // The entry of `entry_id` when the server the request reached owns it;
  // null otherwise. The caller holds mutex_.
  TreeEntry* OwnedEntryLocked(const SimRequest& req, const std::string& entry_id);
  // The tree key of the directory `dir_id` that `server` owns, or the
  // failure's code.
  LormErr OwnedDirLocked(uint32_t server, const std::string& dir_id, std::string& key) const;
  // The steps every made entry shares: the parent's checks, the fields the
  // new entry inherits, its id and its place in the tree. `shape` sets what
  // differs (type, owner, link, identity) before the id, which names the
  // owner, is made. The caller holds mutex_.
  LormErr MakeEntryLocked(uint32_t server, const std::string& parent_id, const std::string& name,
                          const std::function<void(const TreeEntry& parent, TreeEntry& entry)>& shape,
                          EntryInfo& made);

  const SimClusterState& state_;
  SimResultScript results_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<uint64_t> built_version_;
  // By normalised path, the root under "".
  std::map<std::string, TreeEntry> entries_;
  std::map<std::string, std::string> path_of_id_;
  // The entries of one directory by their cursors, and the next cursor.
  struct Children {
    uint64_t next = 1;
    std::map<uint64_t, std::string> by_cursor;
    std::map<std::string, uint64_t> cursor_of;
  };
  void AddChildLocked(const std::string& dir_id, const std::string& name);
  void DropChildLocked(const std::string& dir_id, const std::string& name);
  // By the directory's entry id.
  std::map<std::string, Children> children_;
  std::map<uint16_t, SimMirrorGroup> mds_groups_;
  std::vector<SimQuotaDir> quota_dirs_;
  // The directories MakeDir made, by path; put back after each rebuild.
  std::map<std::string, TreeEntry> made_;
  // The count the next made entry id starts from; never reset, so that the
  // ids of made directories stay unique across rebuilds.
  uint32_t id_counter_ = 0;
  std::map<std::pair<uint16_t, std::string>, uint64_t> counts_;
};

}  // namespace sim
