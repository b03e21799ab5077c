// SimFileOps: the handlers that make the stand-in's metadata servers create
// data-less files for bucket-link objects and answer the bucket-link file
// requests, on the namespace of SimNamespace.
//
// Metadata role, at the server the request reached:
//   2053 (file with pattern)  a regular file with the request's S3 identity
//                             (the ETag from the list-marker field); the
//                             namespace's codes (SimNamespace::MakeFile)
//   2189 (bucket-link file)   on the file `name` of the parent directory:
//     op 1 (drop clean data)  0, the path recorded as dropped; DontExist for
//                             a missing file
//     op 2 (in-use check)     InUse for a file marked in use, 0 otherwise;
//                             a file marked as held by another entry answers
//                             RofFile with that entry, and the second request
//                             (flag 0x1) is answered about the entry it names,
//                             which the server must own (DontExist otherwise)
// Every answer's result can be scripted per type with the namespace's
// results(); what the agent sent is in the cluster's request records.
//
// Threading: one mutex guards the marks; handlers run on the cluster's
// connection threads. The namespace outlives this object, and this object
// the cluster it is installed on.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimNamespace.h"

namespace sim {

class SimFileOps {
 public:
  explicit SimFileOps(SimNamespace& names) : names_(names) {}

  void Install(ClusterSim& cluster);

  // Marks the file at `path` (normalised) in use, or not.
  void SetInUse(const std::string& path, bool in_use);
  // Makes the in-use check of `path` name the entry at `holder` instead.
  void SetHolder(const std::string& path, const std::string& holder);
  // The paths whose clean data was dropped, in order.
  std::vector<std::string> Dropped();

 private:
  std::unique_ptr<NetMessage> MakeFile(const SimRequest& req);
  std::unique_ptr<NetMessage> FileOp(const SimRequest& req);

  SimNamespace& names_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::set<std::string> in_use_;
  std::map<std::string, std::string> holders_;
  std::vector<std::string> dropped_;
};

}  // namespace sim
