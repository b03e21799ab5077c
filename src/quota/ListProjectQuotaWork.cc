/*
 * Answers a quota listing with a single request to the master management server. Run takes a
 * reference to the master, lets the check turn the requested path into a query type and, for a
 * single quota, the three numbers of its entry id, then sends the request and copies the records
 * into the caller's response. A prefix listing asks the master for everything and filters the
 * answer here. The check must run before the exchange, which reads the query type, path and id
 * parts it leaves in the members.
 */
#include "quota/ListProjectQuotaWork.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "quota/ProjectQuotaInfoComm.h"

// Only the ends are changed: "a/b" becomes "/a/b/", and "/" stays as it is because its one
// character serves as both first and last.
std::string ListProjectQuotaWork::ListForm(const std::string& path) {
  if (path.empty()) return {};
  std::string form = path.front() == '/' ? path : "/" + path;
  if (form.back() != '/') form += '/';
  return form;
}

ListProjectQuotaWork::ListProjectQuotaWork(const WorkEnv& env, PaskAgent::ListProjectQuotaResponse* response,
                                           std::string* result, LormErr* err, SynchronizedCounter* counter,
                                           std::string path, bool prefix)
    : CountedWork(counter),
      env_(env),
      request_path_(std::move(path)),
      prefix_(prefix),
      response_(response),
      result_(result),
      err_(err) {}

// Entries may already have been appended when the exception came; they are dropped so that the
// error does not arrive with a partial list.
void ListProjectQuotaWork::AnswerException() {
  response_->clear_project_quota_info_list();
  SetAnswer(LormErr_InternalError, "Internal error while processing the request");
}

void ListProjectQuotaWork::SetAnswer(LormErr err, std::string text) {
  *err_ = err;
  *result_ = std::move(text);
}

void ListProjectQuotaWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request list projectquota");
  env_.InitCommon();
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "Failed to reference master mgr");
    SetAnswer(LormErr_RpcSendFailed, "Failed to reference master mgr");
    return;
  }
  // The check sets only the text on failure, so the code is set here. ListProjectQuotaInfo sets
  // both itself, which is why its return value is not looked at.
  if (!CheckListProjectQuotaConfig()) {
    *err_ = LormErr_InvalidArgument;
    return;
  }
  ListProjectQuotaInfo(*master);
}

bool ListProjectQuotaWork::CheckListProjectQuotaConfig() {
  query_type = ListProjectQuotaInfoMsg::kQueryAll;
  if (request_path_.empty()) return true;
  // Normalised, then closed by "/", so that the prefix test below cannot
  // take a sibling sharing the first characters.
  const std::string normalised = Path("/" + request_path_).pathStr();
  config_.path = normalised + "/";
  // The query type stays kQueryAll and the path is not looked up, so a prefix need not name an
  // existing directory.
  if (prefix_) return true;
  if (!ManageHelper::GetEntryFromPath(env_, config_.path, config_.eid)) {
    LOG(QUOTA, WARN, "Failed to list quota. Failed to convert path to eid. path={}", config_.path);
    *result_ = fmt::format("Failed to convert path to eid. path={}", config_.path);
    return false;
  }
  const std::string& eid = config_.eid;
  // The last 12 characters hold nid and time, so at least one more is needed for cnt.
  if (eid.size() <= 12) {
    LOG(QUOTA, WARN, "Failed to list quota. Invalid eid for the path. eid={}, path={}", eid, config_.path);
    *result_ = fmt::format("Invalid eid for path. eid={}, path={}", eid, config_.path);
    return false;
  }
  // The fields are cut from the end because cnt has no fixed width: "1A00035F000000" gives cnt
  // 0x1A, nid 0x0003 and time 0x5F000000.
  cnt = StringTk::StrHexToUInt(eid.substr(0, eid.size() - 12));
  nid = StringTk::StrHexToUInt(eid.substr(eid.size() - 12, 4));
  time = StringTk::StrHexToUInt(eid.substr(eid.size() - 8));
  query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  return true;
}

bool ListProjectQuotaWork::ListProjectQuotaInfo(Node& master) {
  ListProjectQuotaInfoMsg request;
  request.feature_flags = ProjectQuotaInfoComm::kLookupFlags;
  request.query_type = query_type;
  if (query_type == ListProjectQuotaInfoMsg::kQueryByEntryId) {
    request.cnt = cnt;
    request.time = time;
    request.nid = nid;
  }
  MsgLib::RpcCtx ctx = MsgLib::SendReq(master, &request, ListProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null for a missing answer as well as for one of another type, so the test below
  // covers both.
  const auto* answer = dynamic_cast<const ListProjectQuotaInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    *err_ = LormErr_RpcSendFailed;
    LOG(QUOTA, WARN, "Failed to list project quota. err={}", LormErrToStr(LormErr_RpcSendFailed));
    return false;
  }
  std::list<ProjectQuotaData> records;
  // The answer's own query type decides which of its fields is read, not the type that was
  // requested.
  if (answer->query_type != ListProjectQuotaInfoMsg::kQueryByEntryId) {
    LOG(QUOTA, DBG, "Query all project quota info");
    *result_ = "List all project quota info successfully.";
    // The added "/" lets the prefix "/a/b/" match the record "/a/b" itself and "/a/b/c", but not
    // "/a/bc". With an empty path zero characters are compared, so every record passes.
    for (const ProjectQuotaData& record : answer->quota_list)
      if (!prefix_ || (record.path + "/").compare(0, config_.path.size(), config_.path) == 0) records.push_back(record);
  } else {
    const ProjectQuotaData& record = answer->quota;
    // An empty path in the record means that the directory has no quota.
    if (record.path.empty()) {
      LOG(QUOTA, WARN, "Failed to list project quota of the path, as it hasn't been set. path={}", config_.path);
      SetAnswer(LormErr_DontExist,
                fmt::format("Failed to list project quota info, path={} not set quota.", config_.path));
      return false;
    }
    LOG(QUOTA, DBG, "Query project quota info for the path. path={}", config_.path);
    *result_ = fmt::format("List project quota info successfully, path={}.", config_.path);
    records.push_back(record);
  }
  ParseProjectQuotaData(records);
  *err_ = LormErr_OK;
  return true;
}

void ListProjectQuotaWork::ParseProjectQuotaData(const std::list<ProjectQuotaData>& records) {
  for (const ProjectQuotaData& record : records) {
    PaskAgent::ProjectQuotaInfo* info = response_->add_project_quota_info_list();
    // Joined in the order the check cuts it: cnt, nid, time. The nid is padded to four digits, 26
    // giving "001A", since the check finds the fields by position.
    info->set_eid(StringTk::UIntToHexStr(record.cnt) + fmt::format("{:04X}", record.nid) +
                  StringTk::UIntToHexStr(record.time));
    info->set_quota_id(record.quota_id);
    info->set_space_used(record.space_used);
    info->set_space_limit(record.space_limit);
    info->set_inode_used(record.inode_used);
    info->set_inode_limit(record.inode_limit);
    info->set_dir_used(record.dir_used);
    info->set_file_used(record.file_used);
    info->set_path(record.path);
    info->set_op_status(ProjectQuotaInfoComm::OpStatusToString(record.op_status));
    info->set_recursive(record.recursive);
  }
}
