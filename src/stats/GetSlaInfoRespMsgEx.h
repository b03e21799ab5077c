// GetSlaInfoRespMsgEx: the agent's handler of a client's SLA answer, which
// arrives on its own as a datagram. It hands a copy of the client's records
// to its SlaDataReceiver (the SLA data requestor), which merges them into
// its per-directory map; it answers nothing and always reports the message
// as handled.
//
// Datagrams are trusted by sender address only: the records are handed on
// only when the datagram came from an address of a client its
// ClientAddressCheck knows (the agent's client node store). Any other
// sender is refused with a WARN naming it, and nothing reaches the
// receiver. Forged datagrams cost the sender nothing, so the check's
// throttle keeps those WARNs to a few per second.
//
// The agent's message factory hands every answer it creates the
// application's receiver and check (tests build theirs).
//
// Threading: Process runs on a receiving UDP server's thread; receiver and
// check outlive every server whose factory refers to them. The receiver
// locks its own map, the check its own store.
#pragma once

#include <list>

#include "net/messages/stats/SlaMsgs.h"
#include "nodes/sync/ClientAddressCheck.h"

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
  // `receiver` and `clients` outlive the message.
  GetSlaInfoRespMsgEx(SlaDataReceiver& receiver, ClientAddressCheck& clients)
      : receiver_(receiver), clients_(clients) {}

  bool Process(RespCtx& ctx) override;

 private:
  SlaDataReceiver& receiver_;
  ClientAddressCheck& clients_;
};
