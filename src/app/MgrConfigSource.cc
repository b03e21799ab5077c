#include "app/MgrConfigSource.h"

#include "common/toolkit/Log.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/config/ConfigMsg.h"
#include "net/rpc/MsgLib.h"

bool MgrConfigSource::DownloadConfigMap(NodeType type, unsigned id, Settings& out) {
  NodeRef master = master_();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to ref master mgr");
    return false;
  }
  ConfigMsg msg;
  msg.op = ConfigMsg::kOpRead;
  msg.node_type = static_cast<int32_t>(type);
  msg.node_id = id;
  RpcTimeoutCfg timeout;
  timeout.ms = kRequestMs;
  timeout.exact = true;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, ConfigRespMsg::kType, timeout);
  if (ctx.err != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to download config err={}", LormErrToStr(ctx.err));
    return false;
  }
  auto* resp = dynamic_cast<ConfigRespMsg*>(ctx.resp_msg);
  if (!resp) return false;
  if (resp->result != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to download config err={}", LormErrToStr(static_cast<LormErr>(resp->result)));
    return false;
  }
  out = std::move(resp->text_map);
  return true;
}
