/*
 * Passes the sender and the received text to ApplyMgrAddrList and ignores the verdict.
 */
#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"

#include "net/messages/nodes/MgrAddrList.h"

bool GetAllMgrIpRespMsgEx::Process(RespCtx& ctx) {
  ApplyMgrAddrList(config_, ctx.peer_addr, ctx.peer_name(), all_addresses);
  return true;
}
