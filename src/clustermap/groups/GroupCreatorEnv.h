// GroupCreatorEnv: what a group creator reaches beyond its maps and the
// application's stores -- the console its fixed texts go to, and the size of
// one OSD asked of its storage node. Both default to the real thing; a
// preview bench or a test may answer sizes in-process.
//
// Threading: a plain value; the console and the size function are called on
// the creator's thread and must be safe there.
#pragma once

#include <cstdint>
#include <functional>

#include "clustermap/groups/GroupConsole.h"
#include "common/toolkit/LormErr.h"

class Node;

struct GroupCreatorEnv {
  // The size of `osd_id` asked of `node`: OK and `*size`, or the failure
  // (RpcSendFailed when no answer came).
  using OsdSizeFn = std::function<LormErr(Node& node, uint16_t osd_id, int64_t* size)>;

  // Null: the process's standard streams.
  GroupConsole* console = nullptr;
  // Unset: OsdInfo::StatOsdPath with the default receive time-out (at least
  // 120 s), the OSD's total space.
  OsdSizeFn osd_size;

  GroupConsole& Console() const { return console ? *console : GroupConsole::Std(); }
  [[nodiscard]] LormErr OsdSize(Node& node, uint16_t osd_id, int64_t* size) const;
};
