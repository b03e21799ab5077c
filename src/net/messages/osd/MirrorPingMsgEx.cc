#include "net/messages/osd/MirrorPingMsgEx.h"

bool MirrorPingMsgEx::Process(RespCtx& ctx) {
  // Best effort: a pong that fails to go out is neither retried nor reported.
  MirrorPingAnswer(*this, /*has_mds_mirror_map=*/false, ctx.peer_name(),
                   [&ctx](const NetMessage& pong) { ctx.SendResponse(pong); });
  return true;
}
