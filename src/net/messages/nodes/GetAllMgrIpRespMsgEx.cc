#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"

#include <atomic>

#include "common/toolkit/Log.h"
#include "net/messages/nodes/MgrAddrList.h"

namespace {

std::atomic<ICommonConfig*> g_config{nullptr};

}  // namespace

void GetAllMgrIpRespMsgEx::Install(ICommonConfig* config) { g_config.store(config); }

bool GetAllMgrIpRespMsgEx::Process(RespCtx& ctx) {
  ICommonConfig* config = g_config.load();
  if (!config) {
    LOG(GENERAL, WARN, "Dropped management addresses: no configuration to apply them to. from={}, all ip={}",
        ctx.peer_name(), all_addresses);
    return true;
  }
  ApplyMgrAddrList(*config, ctx.peer_addr, ctx.peer_name(), all_addresses);
  return true;
}
