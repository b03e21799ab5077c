/*
 * Passes SLA records on to one process-wide receiver once the sender's address is recognised;
 * Process loads each installed pointer once per message, so a concurrent swap cannot change it
 * midway.
 */
#include "net/messages/stats/GetSlaInfoRespMsgEx.h"

#include <atomic>

#include "common/toolkit/Log.h"
#include "net/sock/SocketTk.h"

namespace {

std::atomic<SlaDataReceiver*> g_receiver{nullptr};
std::atomic<ClientAddressCheck*> g_client_check{nullptr};

// Only a datagram names its sender's address; a message that came over a
// connection has none to check.
bool FromKnownClient(const NetMessage::RespCtx& ctx, ClientAddressCheck* check) {
  // The null tests come first because both pointers are used in the last operand.
  return ctx.peer_addr && check && check->IsClientAddress(SocketTk::SockaddrToIpAddr(ctx.peer_addr));
}

}  // namespace

void GetSlaInfoRespMsgEx::Install(SlaDataReceiver* receiver) {
  g_receiver.store(receiver);
}

void GetSlaInfoRespMsgEx::InstallClientCheck(ClientAddressCheck* check) { g_client_check.store(check); }

bool GetSlaInfoRespMsgEx::Process(RespCtx& ctx) {
  LOG(GENERAL, DBG, "Received a get sla ack msg. from={}", ctx.peer_name());
  ClientAddressCheck* check = g_client_check.load();
  if (!FromKnownClient(ctx, check)) {
    // Without a check there is no throttle to ask, so the null test must precede Admit.
    if (!check || check->refused_log.Admit())
      LOG(GENERAL, WARN, "Refused a get sla ack msg from an address of no known client. from={}", ctx.peer_name());
    return true;
  }
  SlaDataReceiver* receiver = g_receiver.load();
  if (!receiver) return true;
  // The receiver takes a mutable reference; the copy keeps the message's own list intact.
  std::list<SlaData> records = this->records;
  receiver->updateSlaDataMap(records);
  return true;
}
