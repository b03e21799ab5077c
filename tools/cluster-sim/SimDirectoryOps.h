// SimDirectoryOps: the handlers that make the stand-in's metadata servers
// list, make, remove and rename entries of its namespace (SimNamespace) and
// lay out a file system, and its management role answer the clean-ups that
// follow a directory's removal.
//
// Metadata role, each on the entry ids the request carries, at the server
// the request reached (see SimNamespace's tree changes for the codes):
//   2029 (list)     one page in name order; the server offset is the index
//                   of the page's first entry; with request flag 0x1 the
//                   answer carries owner ids and entry feature flags;
//                   with the filter (flag 0x2) in mode 1 only the
//                   non-directories (filter flag set) or only the
//                   directories (clear) are listed, the cursor passing
//                   over the others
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
// Threading: stateless beyond the namespace, which locks itself; handlers
// run on the cluster's connection threads. The namespace outlives this
// object, and this object the cluster it is installed on.
#pragma once

#include <memory>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimNamespace.h"
#include "net/messages/nsquery/ListDirMsgs.h"

namespace sim {

class SimDirectoryOps {
 public:
  explicit SimDirectoryOps(SimNamespace& names) : names_(names) {}

  void Install(ClusterSim& cluster);

  std::unique_ptr<ListDirFromOffsetRespMsg> ListPage(const SimRequest& req);

 private:
  SimNamespace& names_;
};

}  // namespace sim
