/*
 * Picks a log line for a ping; the pong goes out either way.
 */
#include "net/messages/osd/MirrorPingMsgs.h"

#include "common/toolkit/Log.h"

void MirrorPingAnswer(const MirrorPingMsg& ping, bool has_mds_mirror_map, std::string_view peer_name,
                      const std::function<void(const NetMessage&)>& send, LogSite site) {
  if ((ping.feature_flags & MirrorPingMsg::kNicPairProbe) || has_mds_mirror_map) {
    LOG_AT(site, MIRRORING, CTX, "Send pong. peer={}", peer_name);
  } else {
    LOG_AT(site, MIRRORING, INFO, "Mirror group not constructed yet");
  }
  MirrorPongMsg pong;
  // `pong` lives on this stack frame, so `send` must not keep the reference after returning.
  send(pong);
}
