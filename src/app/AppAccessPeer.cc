/*
 * Sends access-rule requests to the master management node and reads its answers. Adding, deleting
 * and listing each fill a request message and hand it to Exchange with the expected answer type
 * and the function that unpacks it. Exchange looks up the master for each request, so no
 * connection state is kept here. The root check, the entry lookup and the cluster-map refresh go
 * straight to their own helpers.
 */
#include "app/AppAccessPeer.h"

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/ManageHelper.h"
#include "net/messages/access/AccessMsgs.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace {


// The result of a result-only answer.
std::optional<int32_t> ResultOf(NetMessage& resp) { return static_cast<SimpleIntMsg&>(resp).int_value; }

// The rule map of a listing answer.
std::optional<ClientAccessMap> RuleMapOf(NetMessage& resp) {
  // The map can be moved out because Exchange drops the answer right after this read.
  return std::move(static_cast<ListClientAccessMapRespMsg&>(resp).access_map);
}

}  // namespace

bool AppAccessPeer::HasRootPrivileges() { return ManageHelper::CheckRootPrivileges(deps_.identity); }

void AppAccessPeer::RefreshClusterMap() { deps_.refresh_cluster_map.get()(); }

// May block for up to master_wait, 5000 ms by default, while no master is known.
bool AppAccessPeer::HasMasterMgr() { return deps_.ref_master.get()(deps_.master_wait) != nullptr; }

LormErr AppAccessPeer::LookupEntry(const std::string& path, EntryInfo& entry) {
  Path walked(path);
  // The walk also yields the owning node, which is dropped here; the caller gets the entry and the
  // error code.
  NodeRef owner;
  return ManageHelper::GetEntryAndOwnerFromPath(walked, false, false, *deps_.meta_nodes, *deps_.meta_mirror, entry,
                                                owner);
}

std::optional<int32_t> AppAccessPeer::AddClientAccess(const std::string& path, const std::string& ip,
                                                      const std::string& id, const std::string& mode_text) {
  AddClientAccessMsg request;
  request.path = path;
  request.ip = ip;
  request.id = id;
  request.mode = mode_text;
  // A filled result means only that the master answered; the number inside is its own result code.
  return Exchange(request, AddClientAccessRespMsg::kType, &ResultOf);
}

std::optional<int32_t> AppAccessPeer::DeleteClientAccess(const std::string& path, const std::string& ip,
                                                         const std::string& id) {
  DeleteClientAccessMsg request;
  request.path = path;
  request.ip = ip;
  request.id = id;
  return Exchange(request, DeleteClientAccessRespMsg::kType, &ResultOf);
}

std::optional<ClientAccessMap> AppAccessPeer::ListClientAccess(const std::string& path) {
  ListClientAccessMapMsg request;
  request.path = path;
  return Exchange(request, ListClientAccessMapRespMsg::kType, &RuleMapOf);
}

// `read` casts without a check, so `resp_type` and `read` must name the same message class.
template <typename Answer>
std::optional<Answer> AppAccessPeer::Exchange(NetMessage& request, uint16_t resp_type,
                                              std::optional<Answer> (*read)(NetMessage& resp)) {
  NodeRef master = deps_.ref_master.get()(deps_.master_wait);
  if (!master) return std::nullopt;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, resp_type, kDefaultRpcTimeout);
  // Both are checked because the answer is dereferenced next.
  if (ctx.err != LormErr_OK || !ctx.resp_msg) return std::nullopt;
  return read(*ctx.resp_msg);
}
