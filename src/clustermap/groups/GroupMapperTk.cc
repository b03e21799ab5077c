/*
 * Converts group schemas to and from text, tests a schema against the cluster's kind of group, and
 * has the master management server snapshot one schema's groups. The text and check functions
 * depend on their arguments alone. CreateGroupsSnapshot is the one that talks to a server: it
 * sends a single request and keeps a failed exchange apart from a refusal by the server.
 */
#include "clustermap/groups/GroupMapperTk.h"

#include <memory>
#include <utility>

#include "clustermap/groups/GroupConsole.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/osd/CreateGroupsSnapshotMsg.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

// The default schema is spelled as empty text only: the word "default", which SchemaTypeToStr
// prints for it, comes back as SchemaType_Invalid.
SchemaType GroupMapperTk::StrToSchemaType(const std::string& text) {
  if (text.empty()) return SchemaType_Default;
  if (text == "mirror") return SchemaType_Mirror;
  if (text == "standby") return SchemaType_Standby;
  if (text == "ec") return SchemaType_EC;
  return SchemaType_Invalid;
}

std::string GroupMapperTk::SchemaTypeToStr(SchemaType schema) {
  switch (schema) {
    case SchemaType_Default:
      return "default";
    case SchemaType_Mirror:
      return "mirror";
    case SchemaType_Standby:
      return "standby";
    case SchemaType_EC:
      return "ec";
    default:
      return "<invalid>";
  }
}

std::string GroupMapperTk::SchemaTypeToStr(SchemaType schema, bool standby) {
  if (schema == SchemaType_Default) return standby ? "standby" : "mirror";
  if (schema == SchemaType_Invalid) return "<invalid>";
  return SchemaTypeToStr(schema);
}

bool GroupMapperTk::CheckConfig(SchemaType schema, bool standby) {
  switch (schema) {
    case SchemaType_Mirror:
      return !standby;
    case SchemaType_Standby:
      return standby;
    case SchemaType_Invalid:
      return false;
    default:
      return true;
  }
}

LormErr GroupMapperTk::CreateGroupsSnapshot(MasterMgrSource* masters, SchemaType schema, std::string text,
                                            GroupConsole* console) {
  // A null source and a source that knows no master end the same way, before anything is sent.
  std::shared_ptr<Node> master = masters ? masters->RefMasterMgrWithin(0) : nullptr;
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    return LormErr_InternalError;
  }
  CreateGroupsSnapshotMsg msg;
  msg.node_type = NODETYPE_Storage;
  msg.schema = schema;
  msg.text = std::move(text);
  MsgLib::RpcCtx rpc =
      MsgLib::SendReq(*master, &msg, CreateGroupsSnapshotRespMsg::kType, RpcTimeoutCfg{0, true, false});
  // The cast gives null both for a missing answer and for one of another type, so `resp` has to be
  // tested before its code is read.
  const auto* resp = dynamic_cast<const CreateGroupsSnapshotRespMsg*>(rpc.resp_msg);
  if (rpc.err != LormErr_OK || !resp) return LormErr_RpcSendFailed;
  if (resp->int_value == LormErr_OK) return LormErr_OK;
  (console ? *console : GroupConsole::Std()).Err("Failed to create mirror groups snapshot.");
  LOG(GENERAL, ERR, "Failed to create mirror groups snapshot");
  // The exchange itself worked here, so the caller gets the server's code unchanged.
  return static_cast<LormErr>(resp->int_value);
}
