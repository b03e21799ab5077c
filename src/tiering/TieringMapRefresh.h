// TieringMapRefresh: the full refresh of the agent's copy of the cluster
// that the add tiering work runs between its attempts to resolve a path
// while the metadata nodes cannot be reached (InitCommon): the metadata,
// storage and client nodes, the OSD mapping, the storage and metadata
// states with their mirror groups (and the up marks they imply), the
// standby groups and the pools, all from the master management node.
//
// Every failed download is logged at WARN and leaves its holder as it was;
// the refresh goes on with the next one. Only a missing master ends it early.
// Nothing is reported to the caller: the next resolution attempt is the
// judge.
//
// Threading: any worker thread, several at once; every store and holder
// locks itself.
#pragma once

#include "namespace/WorkEnv.h"

class TieringMapRefresh {
 public:
  TieringMapRefresh() = delete;

  static void InitCommon(const WorkEnv& env);
};
