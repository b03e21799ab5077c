#include "net/messages/osd/MirrorPingMsgs.h"

#include "common/toolkit/Log.h"

void MirrorPingAnswer(const MirrorPingMsg& ping, bool has_mds_mirror_map, std::string_view peer_name,
                      const std::function<void(const NetMessage&)>& send) {
  if ((ping.feature_flags & MirrorPingMsg::kNicPairProbe) || has_mds_mirror_map) {
    LOG(MIRRORING, CTX, "Send pong. peer={}", peer_name);
  } else {
    LOG(MIRRORING, INFO, "Mirror group not constructed yet");
  }
  MirrorPongMsg pong;
  send(pong);
}
