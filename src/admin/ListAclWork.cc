/*
 * Lists the access rules of a path: Run checks the privilege and the master, then ListClientAccess
 * fetches the rule map and turns it into response entries. ListClientAccess leaves its failure in
 * the shared error word, which Run reads to choose the result text, so the word must be set before
 * each false return.
 */
#include "admin/ListAclWork.h"

#include <fmt/format.h>

#include "admin/AclDecisions.h"
#include "common/toolkit/Log.h"

ListAclWork::ListAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
                         PaskAgent::ListAclResponse* response, std::string path)
    : AclWork(result, err, counter, peer), response_(response), path_(std::move(path)) {}

void ListAclWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request list acl. path={}", path_);
  if (!peer_.HasRootPrivileges()) {
    *err_ = LormErr_InvalidArgument;
    *result_ = "Acl command requires root privileges";
    LOG(GENERAL, WARN, "{}", *result_);
    return;
  }
  peer_.RefreshClusterMap();
  if (!peer_.HasMasterMgr()) {
    *err_ = LormErr_RpcSendFailed;
    *result_ = "Failed to reference master mgr";
    LOG(GENERAL, WARN, "{}", *result_);
    return;
  }
  if (ListClientAccess()) {
    *err_ = LormErr_OK;
    *result_ = fmt::format("List acl successfully. path={}", path_);
    LOG(GENERAL, DBG, "{}", *result_);
    return;
  }
  *result_ = *err_ == LormErr_NotDir ? fmt::format("Path={} is not exist", path_)
                                     : fmt::format("Failed to list acl. path={}", path_);
  LOG(GENERAL, WARN, "{}, err={}", *result_, LormErrToStr(*err_));
}

bool ListAclWork::ListClientAccess() {
  auto map = peer_.ListClientAccess(path_);
  if (!map) {
    *err_ = LormErr_RpcSendFailed;
    return false;
  }
  // A false return here is reported as NotDir, which Run words as a path that does not exist.
  if (!AppendAclInfos(*map, *response_)) {
    *err_ = LormErr_NotDir;
    return false;
  }
  return true;
}
