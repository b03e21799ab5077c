// GetSlaInfoRespMsgEx: the agent's handler of a client's SLA answer, which
// arrives on its own as a datagram. It hands a copy of the client's records
// to the installed SlaDataReceiver (the statistics' SLA data requestor),
// which merges them into its per-directory map; it answers nothing and
// always reports the message as handled. Without a receiver the records are
// dropped.
//
// Datagrams are trusted by sender address only: the records are handed on
// only when the datagram came from an address of a client the installed
// ClientAddressCheck knows (the agent's client node store). Any other
// sender -- and any sender while no check is installed -- is refused with a
// WARN naming it, and nothing reaches the receiver. Forged datagrams cost
// the sender nothing, so the installed check's throttle keeps those WARNs
// to a few per second.
//
// Threading: Process runs on a receiving UDP server's thread; Install before
// the servers start. The receiver locks its own map, the check its own
// store.
#pragma once

#include <list>

#include "common/toolkit/LogThrottle.h"
#include "net/messages/stats/SlaMsgs.h"
#include "net/sock/IpAddr.h"

// Takes the SLA records of one client answer.
class SlaDataReceiver {
 public:
  virtual ~SlaDataReceiver() = default;
  // Merges `records` into the receiver's map; keeps no reference to them and
  // does not fail.
  virtual void updateSlaDataMap(std::list<SlaData>& records) = 0;
};

// Tells whether an address belongs to a client of the cluster.
class ClientAddressCheck {
 public:
  virtual ~ClientAddressCheck() = default;
  // True when `addr` is an address of a known client; an IPv4-mapped IPv6
  // address counts as the IPv4 address it carries.
  virtual bool IsClientAddress(const IpAddr& addr) = 0;

  // The refusal lines of the answers this check turns away; thread-safe by
  // itself.
  LogThrottle refused_log{"Refused a get sla ack msg from an address of no known client"};
};

class GetSlaInfoRespMsgEx : public GetSlaInfoRespMsg {
 public:
  // Null uninstalls. The receiver outlives every server that may call
  // Process.
  static void Install(SlaDataReceiver* receiver);
  // Null uninstalls: every sender is then refused. The check outlives every
  // server that may call Process.
  static void InstallClientCheck(ClientAddressCheck* check);

  bool Process(RespCtx& ctx) override;
};
