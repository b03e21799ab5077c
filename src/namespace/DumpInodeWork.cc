/*
 * Runs one inode dump from the request checks to the filled response. Run turns the request down
 * unless privileges, type and arguments pass; PrepareDumpInodeArgs yields the command text and,
 * for a path, the owner node in owner_. From there one exchange with that owner, or a loop over
 * the downloaded node list in DumpByEntryId, feeds DoCommand's answer to PrintResult. PrintResult
 * tells a record from an error text and writes the result code, which the loop reads back to
 * decide whether to go on.
 */
#include "namespace/DumpInodeWork.h"

#include <functional>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"

namespace {

// The text every inode record holds; an answer without it is an error text.
const char kEntryTypeMark[] = "entryType";

// The server kind a request's type asks, or none for another value.
std::optional<NodeType> NodeTypeOf(int type) {
  switch (type) {
    case PaskAgent::DumpInodeRequest::MGR:
      return NODETYPE_Mgmt;
    case PaskAgent::DumpInodeRequest::MDS:
      return NODETYPE_Meta;
    case PaskAgent::DumpInodeRequest::OSS:
      return NODETYPE_Storage;
    default:
      return std::nullopt;
  }
}

using Info = PaskAgent::InodeInfo;
template <typename T>
using Setters = std::map<std::string, std::function<void(Info*, T)>>;

}  // namespace

// The ranges are spelled out, so the outcome does not depend on the locale, and a blank, a line
// end or a byte above 0x7F fails the check. An empty text passes; for a request by id
// PrepareDumpInodeArgs has turned that down before calling.
bool DumpInodeWork::IsSafeEntryId(const std::string& entry_id) {
  if (entry_id.size() > kMaxEntryIdLen) return false;
  for (char c : entry_id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

// A key is removed from its map once used, which does two jobs: a repeated key finds nothing, is
// logged as unidentified and leaves the first value standing, and whatever remains after the loop
// is the set of missing fields. The maps are therefore built anew for each call.
void DumpInodeWork::SetInodeInfo(Info* info, const std::string& answer) {
  Setters<std::string> texts = {
      {"parentEntryID:", [](Info* i, std::string v) { i->set_parent_entry_id(v); }},
      {"parentNodeID:", [](Info* i, std::string v) { i->set_parent_node_id(v); }},
      {"owner_node_id:", [](Info* i, std::string v) { i->set_owner_node_id(v); }},
      {"featureFlagsStr:", [](Info* i, std::string v) { i->set_feature_flags_str(v); }},
  };
  Setters<uint32_t> words = {
      {"entryType:", [](Info* i, uint32_t v) { i->set_entry_type(static_cast<Info::EntryType>(v)); }},
      {"mode:", [](Info* i, uint32_t v) { i->set_mode(v); }},
      {"uid:", [](Info* i, uint32_t v) { i->set_uid(v); }},
      {"gid:", [](Info* i, uint32_t v) { i->set_gid(v); }},
      {"numSubdirs:", [](Info* i, uint32_t v) { i->set_num_sub_dirs(v); }},
      {"numSubfiles:", [](Info* i, uint32_t v) { i->set_num_sub_files(v); }},
      {"featureFlags:", [](Info* i, uint32_t v) { i->set_feature_flags(static_cast<int64_t>(v)); }},
  };
  Setters<int64_t> longs = {
      {"size:", [](Info* i, int64_t v) { i->set_size(v); }},
      {"numLinks:", [](Info* i, int64_t v) { i->set_num_links(v); }},
      {"ctime:", [](Info* i, int64_t v) { i->set_ctime(v); }},
      {"atime:", [](Info* i, int64_t v) { i->set_atime(v); }},
      {"mtime:", [](Info* i, int64_t v) { i->set_mtime(v); }},
  };

  std::vector<std::string> lines;
  StringTk::explodeEx(answer, '\n', false, &lines);
  for (const std::string& line : lines) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      LOG(GENERAL, WARN, "unparasable inode info: {}", line);
      continue;
    }
    // The key keeps its colon, as the map keys do: "size: 4096" splits into "size:" and "4096".
    // Only the first blank splits, so a text value may hold further blanks.
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    if (auto it = texts.find(key); it != texts.end()) {
      it->second(info, value);
      texts.erase(it);
    } else if (auto it = words.find(key); it != words.end()) {
      it->second(info, static_cast<uint32_t>(StringTk::StrToInt64(value)));
      words.erase(it);
    } else if (auto it = longs.find(key); it != longs.end()) {
      it->second(info, StringTk::StrToInt64(value));
      longs.erase(it);
    } else {
      LOG(GENERAL, WARN, "unidentified inode info: {}, {}", key, value);
    }
  }
  // An incomplete answer is only logged: the fields found stay filled, and PrintResult still
  // reports success.
  if (!texts.empty() || !words.empty() || !longs.empty()) {
    LOG(GENERAL, WARN, "response info incomplete, msg: \n{}", answer);
  }
}

void DumpInodeWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request dumpinode, path={}", path_);
  PaskAgent::ResMes* result = Result();
  env_.InitCommon();
  if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
    LOG(GENERAL, WARN, "Failed to check root privileges");
    SetResult(result, LormErr_PermissionDenied, "Failed to dump inode, root privileges required");
    return;
  }
  // Checked for a path request too, though only DumpByEntryId uses the type; that method
  // dereferences NodeTypeOf(type_) without a test of its own and relies on this one.
  if (!NodeTypeOf(type_)) {
    LOG(GENERAL, WARN, "Failed to check type. type={}", type_);
    SetResult(result, LormErr_InvalidArgument, "Failed to dump inode, invalid node type");
    return;
  }
  std::string command;
  if (!PrepareDumpInodeArgs(&command)) {
    LOG(GENERAL, WARN, "Failed to prepare dumpinode args. command={}", command);
    SetResult(result, LormErr_InvalidArgument, "Failed to prepare dumpinode args");
    return;
  }
  if (!path_given_) {
    DumpByEntryId(command);
    return;
  }
  std::string answer;
  // owner_ is set here: with a path given, PrepareDumpInodeArgs returns false unless the lookup
  // left an owner.
  if (DoCommand(*owner_, command, &answer)) {
    PrintResult(*owner_, command, answer);
    return;
  }
  const std::string text = fmt::format("Communication with node {} failed", owner_->num_id);
  LOG(GENERAL, WARN, "{}", text);
  SetResult(result, LormErr_RpcSendFailed, text);
}

void DumpInodeWork::DumpByEntryId(const std::string& command) {
  PaskAgent::ResMes* result = Result();
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    SetResult(result, LormErr_RpcSendFailed, "Failed to refernce master mgr");
    return;
  }
  std::vector<std::shared_ptr<Node>> nodes;
  if (NodesTk::FetchNodes(*master, *NodeTypeOf(type_), nodes, false, nullptr, nullptr) != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to download the node");
    SetResult(result, LormErr_InternalError, "Failed to download the node");
    return;
  }
  if (env_.local_node) NodesTk::ApplyLocalNicCapsToList(*env_.local_node, nodes);
  bool answered = false;
  for (const std::shared_ptr<Node>& node : nodes) {
    std::string answer;
    // A node that cannot be reached does not end the search; it only leaves `answered` as it was.
    if (!DoCommand(*node, command, &answer)) continue;
    answered = true;
    PrintResult(*node, command, answer);
    // PrintResult has just set this code. An answer without a record leaves an error there and the
    // next node is asked, its answer replacing command, sender and text. With nodes A, B and C,
    // where A and C answer with errors and B is unreachable, the caller ends up with C's text.
    if (result->error_code() == LormErr_OK) return;
  }
  // Without this the caller would read success with nothing filled.
  if (!answered) {
    LOG(GENERAL, WARN, "Failed to dump inode, no node answered. command={}", command);
    SetResult(result, LormErr_RpcSendFailed, "Failed to dump inode, no node answered");
  }
}

bool DumpInodeWork::PrepareDumpInodeArgs(std::string* command) {
  const bool eid_given = !entry_id_.empty();
  // Equal flags mean that both were given or neither was; both cases are refused.
  if (path_given_ == eid_given) {
    LOG(GENERAL, WARN, "Invalid argsments: one and only one of path or eid is allowed. path={}, eid={}", path_,
        entry_id_);
    return false;
  }
  std::string entry_id = entry_id_;
  // Stays empty for a request by id, so that command carries no mirror state, while a path request
  // appends it as a further word.
  std::string mirrored;
  if (path_given_) {
    Path path(path_);
    EntryInfo entry;
    if (ManageHelper::GetEntryAndOwnerFromPath(path, use_absolute_path_, false, *env_.meta_nodes, *env_.meta_mirror,
                                               entry, owner_, env_.client_mount) != LormErr_OK ||
        !owner_) {
      LOG(GENERAL, WARN, "Failed to get entry and owner from path. path={}", path_);
      return false;
    }
    entry_id = entry.entry_id;
    mirrored = StringTk::BoolToStr(entry.IsMirrored());
  }
  // The id becomes one word of the server's command line: blanks, line ends
  // or other signs would change what the server is asked.
  if (!IsSafeEntryId(entry_id)) {
    LOG(GENERAL, WARN, "Invalid argsments: entry id is not a plain id. eid={}", entry_id);
    return false;
  }
  *command = command_word_ + " " + entry_id;
  if (!mirrored.empty()) *command += " " + mirrored;
  return true;
}

bool DumpInodeWork::DoCommand(Node& node, const std::string& command, std::string* answer) {
  DebugMsg request;
  request.text_value = StrView::Of(command);
  MsgLib::RpcCtx ctx = MsgLib::SendReq(node, &request, DebugRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null both for a missing response and for one of another type, so one test
  // covers both.
  const auto* resp = dynamic_cast<const DebugRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    LOG(GENERAL, WARN, "Failed to comm to node. node_name={}", node.ToStr());
    return false;
  }
  *answer = resp->text_value.Str();
  return true;
}

void DumpInodeWork::PrintResult(const Node& node, const std::string& command, const std::string& answer) {
  response_->set_command(command);
  response_->set_response_from(node.ToStr());
  // The mark may stand anywhere in the answer. Command and sender are set before this test, so an
  // error answer also names the server that gave it; resp_info is filled only past it.
  if (answer.find(kEntryTypeMark) == std::string::npos) {
    LOG(GENERAL, WARN, "error message from remote: {}", answer);
    SetResult(Result(), LormErr_InvalidArgument, answer);
    return;
  }
  SetInodeInfo(response_->mutable_resp_info(), answer);
  SetResult(Result(), LormErr_OK, "Dump inode successfully.");
}
