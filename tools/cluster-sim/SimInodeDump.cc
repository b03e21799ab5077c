/*
 * Answers the inode dump command with text found in three steps: a text scripted for the exact
 * server, a text scripted for the whole role, then a record built from the namespace entry the
 * metadata server owns. A command it does not know and an entry it does not find are answered with
 * text too, not with an error code.
 */
#include "cluster-sim/SimInodeDump.h"

#include <vector>

#include <fmt/format.h>

#include "common/toolkit/StringTk.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"

namespace sim {

namespace {

// A debug answer that owns the text its view points at.
class OwnedDebugRespMsg : public DebugRespMsg {
 public:
  // The view is taken from the member, not from the parameter, which has been moved from and dies
  // with the constructor. The message must keep its own text for as long as it is sent.
  explicit OwnedDebugRespMsg(std::string text) : text_(std::move(text)) { text_value = StrView::Of(text_); }

 private:
  const std::string text_;
};

uint32_t NodeTypeOf(SimRole role) {
  switch (role) {
    case SimRole::kMds:
      return 1;
    case SimRole::kOss:
      return 2;
    case SimRole::kMgr:
      break;
  }
  return 4;
}

}  // namespace

void SimInodeDump::Install(ClusterSim& cluster) {
  cluster.SetHandler(DebugMsg::kType, [this](const SimRequest& req) { return Answer(req); });
}

void SimInodeDump::SetText(SimRole role, uint32_t node_id, const std::string& entry_id, std::string text) {
  std::lock_guard lock(mutex_);
  texts_[{role, node_id, entry_id}] = std::move(text);
}

void SimInodeDump::Clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
}

std::string SimInodeDump::RecordOf(const EntryInfo& entry) {
  const bool dir = entry.entry_type == EntryInfo::kTypeDirectory;
  // The modes are octal literals but print in decimal: a directory shows 16877 (040755) and a file
  // 33188 (0100644).
  return fmt::format(
      "entryType: {}\nparentEntryID: {}\nparentNodeID: {}\nowner_node_id: {}\nmode: {}\nuid: 0\ngid: 0\n"
      "size: 0\nnumLinks: {}\nctime: 1700000000\natime: 1700000000\nmtime: 1700000000\nfeatureFlags: {}\n"
      "featureFlagsStr: {}\nnumSubdirs: 0\nnumSubfiles: 0\n",
      entry.entry_type, entry.parent_entry_id, entry.owner_id, entry.owner_id, dir ? 040755 : 0100644, dir ? 2 : 1,
      entry.feature_flags, entry.IsMirrored() ? "mirrored" : "");
}

std::unique_ptr<NetMessage> SimInodeDump::Answer(const SimRequest& req) {
  const auto* ask = req.As<DebugMsg>();
  if (!ask) throw std::invalid_argument("not a debug command");
  const std::string command = ask->text_value.Str();
  std::vector<std::string> words;
  StringTk::explodeEx(command, ' ', false, &words);
  if (words.empty() || words[0] != "dumpinode" || words.size() < 2) {
    return std::make_unique<OwnedDebugRespMsg>("Unknown debug command: " + command);
  }
  const std::string& entry_id = words[1];
  // A port that belongs to no described node gives 0, which leaves only the role-wide texts and
  // skips the namespace.
  const uint32_t node_id = state_.NodeAt(NodeTypeOf(req.role), req.local_port).value_or(0);
  {
    // The block releases the mutex before the namespace is asked, so the two are not locked
    // together.
    std::lock_guard lock(mutex_);
    // The server's own text comes first, then the one stored under node 0 for any server of the
    // role.
    for (uint32_t id : {node_id, 0u}) {
      auto it = texts_.find({req.role, id, entry_id});
      if (it != texts_.end()) return std::make_unique<OwnedDebugRespMsg>(it->second);
    }
  }
  if (req.role == SimRole::kMds && node_id != 0) {
    if (auto entry = names_.EntryOwnedBy(node_id, entry_id))
      return std::make_unique<OwnedDebugRespMsg>(RecordOf(*entry));
  }
  return std::make_unique<OwnedDebugRespMsg>("Entry not found: " + entry_id);
}

}  // namespace sim
