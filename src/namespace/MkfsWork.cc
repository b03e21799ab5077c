/*
 * Asks the root metadata node to create the file system. Run refuses without root privileges or
 * when the root is already mirrored, finds the root node and lets Communicate do the single
 * exchange. Every ending writes a code and a text into result_, which Run sets before its first
 * check.
 */
#include "namespace/MkfsWork.h"

#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/MakeFileSystemMsg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

MkfsWork::MkfsWork(PaskAgent::MkfsResponse* response, SynchronizedCounter* counter,
                   const WorkEnv& env)
    : NamespaceWork(counter, env), response_(response) {}

void MkfsWork::SetResult(LormErr code, const std::string& text) {
  result_->set_error_code(static_cast<uint32_t>(code));
  result_->set_result(text);
}

// Replaces any partial result after an exception; result_ is fetched here if Run threw before it
// had it.
void MkfsWork::Fail(const std::string& text) {
  if (!result_) result_ = response_->mutable_result();
  SetResult(LormErr_InternalError, text);
}

void MkfsWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request mk file system");
  result_ = response_->mutable_result();
  if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
    LOG(GENERAL, WARN, "Failed to check root privileges, mkfs requires root privileges");
    SetResult(LormErr_PermissionDenied, "Failed to mkfs, requires root privileges.");
    return;
  }
  if (env_.meta_nodes->IsRootMirrored()) {
    LOG(GENERAL, WARN, "Mk file system already done");
    SetResult(LormErr_InvalidArgument, "Mk file system already done.");
    return;
  }
  // The callback turns a mirror group id into the node id of the group's master, so the store can
  // find the root node without knowing the mapper.
  NodeRef root = env_.meta_nodes->RefRootNode(
      [this](uint16_t group) -> uint32_t { return env_.meta_mirror->master_id(group); });
  if (!root) {
    LOG(GENERAL, WARN, "Failed to find pask mds node");
    SetResult(LormErr_InvalidArgument, "Failed to find pask mds node.");
    return;
  }
  // On false the result already holds the failure, so only success is written here.
  if (Communicate(*root, MakeFileSystemMsg::kDefaultParam, false)) {
    LOG(GENERAL, INFO, "Mk file system successfully");
    SetResult(LormErr_OK, "Mk file system successfully");
  }
}

bool MkfsWork::Communicate(Node& node, int value, bool flag) {
  MakeFileSystemMsg request;
  request.mkfs_param = value;
  request.mkfs_flag = flag;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(node, &request, MakeFileSystemRespMsg::kType, kDefaultRpcTimeout);
  // Null for a missing answer and for one of an unexpected type; both are reported as a failed
  // send.
  const auto* answer = dynamic_cast<const MakeFileSystemRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LOG(GENERAL, WARN, "Failed to mk file systemc, comm with server error");
    SetResult(LormErr_RpcSendFailed, "Failed to comm with server.");
    return false;
  }
  if (answer->int_value == LormErr_OK) return true;
  const auto code = static_cast<LormErr>(answer->int_value);
  const std::string text = fmt::format("Operation failed on server={}, err={}", node.ToStr(), LormErrToStr(code));
  LOG(GENERAL, WARN, "{}", text);
  SetResult(code, text);
  // The generic text was stored just above; this second call keeps the code and replaces the text
  // with the requirement the user has to meet.
  if (code == LormErr_NotSupported) {
    LOG(GENERAL, WARN, "Failed to mk file system, kernel >= 5.2 && mds with casefold ext4 is required.");
    SetResult(code, "kernel >= 5.2 && mds with casefold ext4 is required.");
  }
  return false;
}
