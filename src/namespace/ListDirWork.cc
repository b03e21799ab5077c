/*
 * Answers one directory-listing request. Run turns away mounted requests and agents without root
 * privileges, resolves the path to its entry and owner node, and lets Communicate page through
 * that owner while WriteResults appends to the response. The outcome goes through the raw pointers
 * handed to the constructor, so the result text, response and error code must stay alive until the
 * work has run. The steps depend on their order: InitDirSettings builds the parsed path that the
 * lookup dereferences.
 */
#include "namespace/ListDirWork.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

ListDirWork::ListDirWork(std::string* result, PaskAgent::ListDirResponse* response, LormErr* err,
                         SynchronizedCounter* counter, const WorkEnv& env, std::string path, bool mounted)
    : NamespaceWork(counter, env),
      result_(result),
      response_(response),
      err_(err),
      path_(std::move(path)),
      mounted_(mounted) {}

// Returns string literals, so the pointer stays valid without anyone owning it.
const char* ListDirWork::ConvertToStrType(unsigned char type) {
  switch (type) {
    case 1: return "Directory";
    case 2: return "RegularFile";
    case 3: return "Symlink";
    case 4: return "BlockDev";
    case 5: return "CharDev";
    case 6: return "Fifo";
    case 7: return "Socket";
    default: return "Invalid";
  }
}

// Writes through the same two pointers as Run, so whichever of them writes last decides the answer
// the caller sees.
void ListDirWork::Fail(const std::string& text) {
  *err_ = LormErr_InternalError;
  *result_ = text;
}

void ListDirWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request list dir. path={}", path_);
  env_.InitCommon();
  if (mounted_) {
    *err_ = LormErr_NotSupported;
    *result_ = "Not support list dir mounted";
    LOG(GENERAL, WARN, "Not support list dir mounted");
    return;
  }
  if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
    *err_ = LormErr_InvalidArgument;
    *result_ = "Failed to listdir without root privileges";
    LOG(GENERAL, WARN, "Failed to check root privileges");
    return;
  }
  if (!InitDirSettings()) {
    *err_ = LormErr_InvalidArgument;
    *result_ = fmt::format("Failed to init dir setting. path={}", path_);
    LOG(GENERAL, WARN, "Failed to init dir settings. path={}, err={}", path_, LormErrToStr(*err_));
    return;
  }
  EntryInfo dir;
  NodeRef owner;
  // Mounted requests have already returned, so dir_mounted_ is false here and the lookup takes the
  // walk over the metadata nodes. An OK code alone is not enough: owner is dereferenced below, so
  // a null reference counts as a failure too.
  if (ManageHelper::GetEntryAndOwnerFromPath(*dir_path_, dir_mounted_, false, *env_.meta_nodes, *env_.meta_mirror,
                                             dir, owner, env_.client_mount) != LormErr_OK ||
      !owner) {
    *err_ = LormErr_InvalidArgument;
    *result_ = fmt::format("Failed to getentry and owner. path={}", path_);
    LOG(GENERAL, WARN, "Failed to get entry and owner info for the path. path={}, err={}", path_,
        LormErrToStr(*err_));
    return;
  }
  if (!Communicate(*owner, &dir)) {
    *err_ = LormErr_RpcSendFailed;
    *result_ = fmt::format("Failed to listdir. path={}", path_);
    LOG(GENERAL, WARN, "Failed to list the dir info. path={}, err={}", path_, LormErrToStr(*err_));
    return;
  }
  *err_ = LormErr_OK;
  *result_ = fmt::format("Listdir successfully. path={}", path_);
  LOG(GENERAL, DBG, "List the dir info successfully");
}

bool ListDirWork::InitDirSettings() {
  dir_mounted_ = mounted_;
  if (path_.empty()) {
    LOG(GENERAL, WARN, "No path specified");
    return false;
  }
  dir_path_ = std::make_unique<Path>(path_);
  // The root parses to an empty pathStr, which the lookup understands as the root entry. The
  // comparison with "/" lets that one case through, while other text that reduces to nothing is
  // refused.
  if (!dir_path_->pathStr().empty() || path_ == "/") return true;
  LOG(GENERAL, WARN, "Invalid path specified. path={}", path_);
  return false;
}

bool ListDirWork::Communicate(Node& owner, EntryInfo* dir) {
  int64_t offset = 0;
  for (;;) {
    ListDirFromOffsetMsg request;
    request.server_offset = offset;
    request.max_count = kPageSize;
    request.entry_info.ref = dir;
    request.base_option = 1;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout);
    // The cast gives null both for a missing answer and for one of another type, so the single
    // check below covers either.
    const auto* page = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !page) {
      LOG(GENERAL, WARN, "Failed to comm with the server. node_name_with_type={}", owner.ToStr());
      return false;
    }
    if (page->result != LormErr_OK) {
      LOG(GENERAL, WARN, "Failed to get ListDirFromOffsetRespMsg result. err={}",
          LormErrToStr(static_cast<LormErr>(page->result)));
      return false;
    }
    // Counted before WriteResults drops names, because the page size decides whether to go on.
    // With 120 entries the pages hold 50, 50 and 20, and the 20 ends the loop; counting only the
    // names kept could end it too early.
    const size_t count = page->names.size();
    // The next position is the one the server reports, not a sum of the counts.
    offset = page->new_server_offset;
    std::list<unsigned char> types(page->entry_types.begin(), page->entry_types.end());
    std::list<std::string> names(page->names.begin(), page->names.end());
    WriteResults(&types, &names);
    // A full page may be followed by more; a directory whose size is a
    // multiple of the page ends with an empty one.
    if (count != kPageSize) return true;
  }
}

void ListDirWork::WriteResults(const std::list<unsigned char>* types, const std::list<std::string>* names) {
  auto type = types->begin();
  // Names and types are paired by position. The loop ends with the shorter list, and a skipped
  // name still advances both iterators, so later names keep their own type.
  for (auto name = names->begin(); name != names->end() && type != types->end(); ++name, ++type) {
    if (!StringTk::IsValidUTF8(*name)) continue;
    PaskAgent::ListDirInfo* info = response_->add_listdir_info_list();
    info->set_entry_types(ConvertToStrType(*type));
    info->set_entry_names(*name);
  }
}
