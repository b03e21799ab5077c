// GetSlaInfoRespMsgEx: the agent's handler of a client's SLA answer, which
// arrives on its own as a datagram. It hands a copy of the client's records
// to the installed SlaDataReceiver (the statistics' SLA data requestor),
// which merges them into its per-directory map; it answers nothing and
// always reports the message as handled. Without a receiver the records are
// dropped.
//
// Threading: Process runs on a receiving UDP server's thread; Install before
// the servers start. The receiver locks its own map.
#pragma once

#include <list>

#include "net/messages/stats/SlaMsgs.h"

// Takes the SLA records of one client answer.
class SlaDataReceiver {
 public:
  virtual ~SlaDataReceiver() = default;
  // Merges `records` into the receiver's map; keeps no reference to them and
  // does not fail.
  virtual void updateSlaDataMap(std::list<SlaData>& records) = 0;
};

class GetSlaInfoRespMsgEx : public GetSlaInfoRespMsg {
 public:
  // Null uninstalls. The receiver outlives every server that may call
  // Process.
  static void Install(SlaDataReceiver* receiver);

  bool Process(RespCtx& ctx) override;
};
