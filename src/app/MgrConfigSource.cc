/*
 * Fetches a node's settings from the master management server with one request and one answer.
 * DownloadConfigMap looks the master up and hands it to DownloadFrom, which checks the transport
 * result, then the server's result, before taking the settings.
 */
#include "app/MgrConfigSource.h"

#include "common/toolkit/Log.h"
#include "common/toolkit/LogSite.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/config/ConfigMsg.h"
#include "net/rpc/MsgLib.h"

namespace {
// Operators know the download's lines by this name, whichever entry point
// ran it.
constexpr const char* kLogFunction = "DownloadConfigMap";
}  // namespace

bool MgrConfigSource::DownloadConfigMap(NodeType type, unsigned id, Settings& out) {
  return DownloadFrom(master_(), type, id, out);
}

bool MgrConfigSource::DownloadFrom(const NodeRef& master, NodeType type, unsigned id, Settings& out) {
  if (!master) {
    LOG_AT(LogSite::Named(kLogFunction), STATES, WARN, "Failed to reference master mgr");
    return false;
  }
  ConfigMsg msg;
  msg.op = ConfigMsg::kOpRead;
  msg.node_type = static_cast<int32_t>(type);
  msg.node_id = id;
  msg.feature_flags = kDownloadFlags;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, ConfigRespMsg::kType, DownloadTimeout());
  // The cast gives null for an answer of another type, so that case fails like an RPC error.
  auto* resp = ctx.err == LormErr_OK ? dynamic_cast<ConfigRespMsg*>(ctx.resp_msg) : nullptr;
  if (!resp) {
    LOG_AT(LogSite::Named(kLogFunction), GENERAL, WARN, "Failed to connect mgr");
    return false;
  }
  if (resp->result != LormErr_OK) {
    LOG_AT(LogSite::Named(kLogFunction), GENERAL, WARN, "Failed to fetch config from mgr");
    return false;
  }
  // Assigned only after every check has passed, which keeps out unchanged on failure.
  out = std::move(resp->text_map);
  return true;
}
