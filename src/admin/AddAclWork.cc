/*
 * Checks a request to add an access rule and passes it to the master through the peer. The run
 * refreshes the cluster map, checks the arguments, then the mode, then the presence of a master,
 * and last looks the path up as a directory before it sends the rule. Each failure sets code and
 * text and ends the run, so a refused request sends no rule. The path is replaced by its
 * normalised form once the arguments have passed, and later steps and texts use that form.
 */
#include "admin/AddAclWork.h"

#include <fmt/format.h>

#include "admin/AclDecisions.h"
#include "common/toolkit/Log.h"

AddAclWork::AddAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
                       std::string path, std::string ip, std::string id, int mode)
    : AclWork(result, err, counter, peer),
      path_(std::move(path)),
      ip_(std::move(ip)),
      id_(std::move(id)),
      mode_(mode) {}

void AddAclWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request add acl. path={}", path_);
  *err_ = LormErr_OK;
  peer_.RefreshClusterMap();
  std::string normal_path = NormalizeAclPath(path_);
  // Asked here but reported only after the argument checks, so a faulty request hears of its own
  // fault first.
  bool have_master = peer_.HasMasterMgr();

  // Gets the path as it arrived: the normalised form of an empty path is "/", which would pass the
  // check for a missing path.
  if (auto failure = CheckAddAclInput(peer_.HasRootPrivileges(), path_, ip_, id_)) {
    LOG(GENERAL, WARN, "{}", failure->warn);
    *err_ = failure->code;
    *result_ = failure->result;
    return;
  }
  if (auto failure = CheckAddAclMode(mode_)) {
    LOG(GENERAL, WARN, "{}", failure->warn);
    *err_ = failure->code;
    *result_ = failure->result;
    return;
  }
  // The mode check above left only read-write and read-only, so the text is not empty here.
  std::string mode_text = AclModeText(mode_);
  path_ = normal_path;

  if (!have_master) {
    LOG(GENERAL, WARN, "Failed to add client access. Failed to reference master mgr");
    *err_ = LormErr_InvalidArgument;
    *result_ = "Failed to reference master mgr";
    return;
  }
  if (!CheckAddClientAccessConfig()) {
    LOG(GENERAL, WARN, "Failed to add client access. Path is invalid, please check it. path={}", path_);
    *err_ = LormErr_InvalidArgument;
    *result_ = fmt::format("Path is invalid. path={}", path_);
    return;
  }

  // The call has set the error code in either case; on failure only the result text remains to be
  // set.
  if (AddClientAccess(mode_text)) {
    *err_ = LormErr_OK;
    LOG(GENERAL, INFO, "Add Client access successfully! path={}, ip={}, acl_id={}", path_, ip_, id_);
    *result_ = fmt::format("Add acl successfully. path={}, ip={}, id={}", path_, ip_, id_);
  } else {
    LOG(GENERAL, WARN, "Failed to add client access. path={}, ip={}, acl_id={}, err={}", path_, ip_, id_,
        LormErrToStr(*err_));
    *result_ = fmt::format("Failed to add acl. path={}, ip={}, acl_id={}", path_, ip_, id_);
  }
}

// Reads the path member, so the run must have stored the normalised path first. The tests of the
// spelling come before the lookup, which asks the peer.
bool AddAclWork::CheckAddClientAccessConfig() {
  if (path_.empty()) {
    LOG(GENERAL, WARN, "Failed to check add acl config. path={}, ip={}, acl_id={}", path_, ip_, id_);
    return false;
  }
  if (path_[0] != '/') {
    LOG(GENERAL, WARN, "Path needs a prefix \"/\". path={}", path_);
    return false;
  }
  // Checked before the path is looked up: a caller learns nothing of what
  // lies outside the tree the rule names.
  if (HasParentComponent(path_)) {
    LOG(GENERAL, WARN, "Path must not leave the client mount. path={}", path_);
    return false;
  }
  EntryInfo entry;
  if (peer_.LookupEntry(path_, entry) != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to get the entry and owner info from the path. path={}, ip={}, acl_id={}", path_, ip_,
        id_);
    return false;
  }
  if (entry.entry_type != EntryInfo::kTypeDirectory) {
    LOG(GENERAL, WARN, "The path isn't a dir. path={}", path_);
    return false;
  }
  return true;
}

// Keeps two failures apart: no answer at all becomes RpcSendFailed, while a non-zero answer is the
// master's own code and is passed on to the caller.
bool AddAclWork::AddClientAccess(const std::string& mode_text) {
  auto answer = peer_.AddClientAccess(path_, ip_, id_, mode_text);
  if (!answer) {
    LOG(GENERAL, WARN, "Failed to add client access. err={}", LormErrToStr(LormErr_RpcSendFailed));
    *err_ = LormErr_RpcSendFailed;
    return false;
  }
  *err_ = static_cast<LormErr>(*answer);
  if (*answer != 0) {
    LOG(GENERAL, WARN, "Failed to add client access. err={}", LormErrToStr(*err_));
    return false;
  }
  return true;
}
