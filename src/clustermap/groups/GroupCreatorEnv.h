// GroupCreatorEnv: what a group creator reaches beyond its maps and the
// application's stores -- the console its fixed texts go to, the size of one
// OSD asked of its storage node, and the exchange that stores one group at
// the management server with the rules every creator follows around it. The
// first two default to the real thing; a preview bench or a test may answer
// sizes in-process.
//
// Threading: a plain value; the console and the size function are called on
// the creator's thread and must be safe there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "clustermap/groups/GroupConsole.h"
#include "common/toolkit/LormErr.h"

class NetMessage;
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

  // Sends `request` to `mgr` and waits, with the default receive time-out (at
  // least 120 s), for its answer of `resp_type`, a GroupSetRespMsg.
  // RpcSendFailed when no such answer came (`used_id` untouched); else the
  // server's code, and in `used_id` `group_id` when it is not 0, else the id
  // the server answered.
  [[nodiscard]] static LormErr StoreGroup(Node& mgr, NetMessage& request, uint16_t resp_type, uint16_t group_id,
                                          uint16_t* used_id);

  // Whether the groups of a pass that ended with `result` are stored: a
  // clean pass, or one with warnings (InvalidArgument) under the force flag;
  // never a preview.
  static bool MayStore(LormErr result, bool force, bool preview);

  // Why the server refused a group, by its code: `in_use` for InUse, the
  // code's name for UknownNode and UnknownOsd, `exists` for AlreadyExist,
  // `other` for any other code.
  static std::string RefusalReason(LormErr code, std::string_view in_use, std::string_view exists,
                                   std::string_view other);
};
