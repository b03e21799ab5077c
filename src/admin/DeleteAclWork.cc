/*
 * Removes one client-access rule by asking the master management node, after local checks of
 * privilege and input. Run passes its exits in a fixed order: rejected input, no known master,
 * then the outcome of the exchange, and each exit writes both the error code and the result text.
 * DeleteClientAccess hands the outcome back through a reference, from which Run picks the text.
 */
#include "admin/DeleteAclWork.h"

#include <fmt/format.h>

#include "admin/AclDecisions.h"
#include "common/toolkit/Log.h"

DeleteAclWork::DeleteAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
                             std::string path, std::string ip, std::string id)
    : AclWork(result, err, counter, peer), path_(std::move(path)), ip_(std::move(ip)), id_(std::move(id)) {}

void DeleteAclWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request delete acl. path={}, ip={}, id={}", path_, ip_, id_);
  peer_.RefreshClusterMap();
  // The raw path stays in place until the input check has seen it; the normalised form then
  // replaces it and is what the master and the later texts get.
  std::string normal_path = NormalizeAclPath(path_);
  bool have_master = peer_.HasMasterMgr();
  LormErr outcome = LormErr_OK;

  // Bad input wins over a missing master: the master's presence is read above but judged only
  // after this check.
  if (auto failure = CheckDeleteAclInput(peer_.HasRootPrivileges(), path_, ip_, id_)) {
    LOG(GENERAL, WARN, "{}", failure->warn);
    *err_ = failure->code;
    *result_ = failure->result;
    return;
  }
  path_ = normal_path;
  if (!have_master) {
    LOG(GENERAL, WARN, "Failed to delete client access. Failed to reference master mgr");
    *err_ = LormErr_UknownNode;
    *result_ = "Failed to reference master mgr";
    return;
  }

  // The returned bool is not needed: a failed exchange leaves RpcSendFailed in outcome, which
  // takes the last branch below.
  DeleteClientAccess(outcome);
  *err_ = outcome;
  if (outcome == LormErr_OK) {
    *result_ = fmt::format("Delete acl successfully. path={}, ip={}, id={}", path_, ip_, id_);
    LOG(GENERAL, INFO, "Delete Client access successfully! path={}, ip={}, acl_id={}", path_, ip_, id_);
  } else if (outcome == LormErr_NoDataAvailable) {
    *result_ = "Failed to delete acl without record";
    LOG(GENERAL, WARN, "Failed to delete client access. There is no client access record. path={}, ip={}, acl_id={}",
        path_, ip_, id_);
  } else {
    *result_ = fmt::format("Failed to delete acl. path={}, ip={}, id={}", path_, ip_, id_);
    LOG(GENERAL, WARN, "Failed to delete client access. path={}, ip={}, acl_id={}, err={}", path_, ip_, id_,
        LormErrToStr(outcome));
  }
}

bool DeleteAclWork::DeleteClientAccess(LormErr& err) {
  auto answer = peer_.DeleteClientAccess(path_, ip_, id_);
  if (!answer) {
    err = LormErr_RpcSendFailed;
    LOG(GENERAL, WARN, "Failed to delete client access err={}", LormErrToStr(err));
    return false;
  }
  err = static_cast<LormErr>(*answer);
  if (err != LormErr_OK) LOG(GENERAL, WARN, "Failed to delete client access err={}", LormErrToStr(err));
  return true;
}
