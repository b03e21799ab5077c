#include "stats/GetSlaInfoRespMsgEx.h"

#include "common/toolkit/Log.h"
#include "net/sock/SocketTk.h"

bool GetSlaInfoRespMsgEx::Process(RespCtx& ctx) {
  LOG(GENERAL, DBG, "Received a get sla ack msg. from={}", ctx.peer_name());
  // Only a datagram names its sender's address; a message that came over a
  // connection has none to check.
  if (!ctx.peer_addr || !clients_.IsClientAddress(SocketTk::SockaddrToIpAddr(ctx.peer_addr))) {
    if (clients_.refused_log.Admit())
      LOG(GENERAL, WARN, "Refused a get sla ack msg from an address of no known client. from={}", ctx.peer_name());
    return true;
  }
  std::list<SlaData> records = this->records;
  receiver_.updateSlaDataMap(records);
  return true;
}
