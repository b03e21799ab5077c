// SimDirectoryOps: the handlers that make the stand-in's metadata servers
// list, make, remove and rename entries of its namespace (SimNamespace) and
// lay out a file system, and its management role answer the clean-ups that
// follow a directory's removal.
//
// Metadata role, each on the entry ids the request carries, at the server
// the request reached (see SimNamespace's tree changes for the codes):
//   2029 (list)     one page in the order the entries were made, from the
//                   request's cursor (SimNamespace::List); with request flag
//                   0x1 the answer carries owner ids and entry feature
//                   flags; with flag 0x2 it carries each entry's two numbers
//                   (SetFigures; 0 when unset), cut to ShortenValues'
//                   length when set, and the filter in mode 1 lists only the
//                   non-directories (filter flag set) or only the
//                   directories (clear); with flag 0x4 a hot-size filter
//                   other than -1 lists only the directories and the entries
//                   of at least that hot size, a cold filter other than -1
//                   only the directories and the entries at least that cold;
//                   the cursor passes over the entries left out
//   2001 (mkdir)    owned by the first preferred node when it is known,
//                   else by the parent's owner; counted per path
//   2003 (rmdir)    an empty directory
//   2007 (unlink)   a non-directory
//   2023 (rename)   an entry with everything below it
//   2069 (mkfs)     0
// Management role:
//   2131 (QoS records of a directory), 2123 (its project-quota record)  0
// Every answer's result can be scripted per type with the namespace's
// results(); what the agent sent is in the cluster's request records.
//
// Threading: one mutex guards the figures; the namespace locks itself;
// handlers run on the cluster's connection threads. The namespace outlives this
// object, and this object the cluster it is installed on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimNamespace.h"
#include "net/messages/nsquery/ListDirMsgs.h"

namespace sim {

class SimDirectoryOps {
 public:
  explicit SimDirectoryOps(SimNamespace& names) : names_(names) {}

  void Install(ClusterSim& cluster);

  std::unique_ptr<ListDirFromOffsetRespMsg> ListPage(const SimRequest& req);

  // What the listing knows of one entry beyond the namespace.
  struct Figures {
    int64_t hot_size = 0;
    int64_t cold = 0;
    // The answer's two per-entry numbers.
    uint32_t value = 0;
    int32_t signed_value = 0;
  };
  // The figures of the entry at `path` (normalised).
  void SetFigures(const std::string& path, const Figures& figures);
  // Answers at most `keep` per-entry numbers of each kind (none: all).
  void ShortenValues(std::optional<size_t> keep);

 private:
  SimNamespace& names_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, Figures> figures_;
  std::optional<size_t> short_values_;
};

}  // namespace sim
