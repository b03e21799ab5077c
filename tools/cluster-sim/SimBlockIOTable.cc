/*
 * Keeps two ordered id lists, one per block type, and answers add, delete and list requests on
 * them. A scripted result is taken first and ends the request; otherwise the lists are read or
 * changed under the mutex.
 */
#include "cluster-sim/SimBlockIOTable.h"

#include <algorithm>

#include "net/messages/access/AccessMsgs.h"
#include "net/messages/access/BlockIOOpMsg.h"

namespace sim {
namespace {

constexpr int32_t kAlreadyExist = 7;
constexpr int32_t kDontExist = 8;
constexpr int32_t kInvalidArgument = 20;

}  // namespace

std::vector<uint32_t> SimBlockIOTable::Ids(uint32_t block_type) const {
  std::lock_guard lock(mutex_);
  return block_type < 2 ? ids_[block_type] : std::vector<uint32_t>();
}

void SimBlockIOTable::SetIds(uint32_t block_type, std::vector<uint32_t> ids) {
  std::lock_guard lock(mutex_);
  if (block_type < 2) ids_[block_type] = std::move(ids);
}

void SimBlockIOTable::Install(ClusterSim& cluster) {
  cluster.SetHandler(BlockIOOpMsg::kType, [this](const SimRequest& req) { return Answer(req); });
}

std::unique_ptr<NetMessage> SimBlockIOTable::Answer(const SimRequest& req) {
  const auto* ask = req.As<BlockIOOpMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<BlockIOOpRespMsg>();
  // Comes before the argument checks and the lists, so a scripted add stores nothing, even with a
  // scripted result of 0.
  if (auto scripted = script_.Take(BlockIOOpMsg::kType, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  // Handled before the checks below, because a list request's block type and link id are not used.
  if (ask->op == BlockIOOpMsg::kOpList) {
    resp->import_ids = ids_[BlockIOOpMsg::kBlockImport];
    resp->export_ids = ids_[BlockIOOpMsg::kBlockExport];
    return resp;
  }
  // Also keeps block_type within the two elements of ids_ that it indexes next.
  if ((ask->op != BlockIOOpMsg::kOpAdd && ask->op != BlockIOOpMsg::kOpDelete) || ask->block_type > 1 ||
      ask->link_id == 0) {
    resp->result = kInvalidArgument;
    return resp;
  }
  std::vector<uint32_t>& ids = ids_[ask->block_type];
  auto found = std::find(ids.begin(), ids.end(), ask->link_id);
  if (ask->op == BlockIOOpMsg::kOpAdd) {
    if (found != ids.end()) {
      resp->result = kAlreadyExist;
    } else {
      ids.push_back(ask->link_id);
    }
  } else if (found == ids.end()) {
    resp->result = kDontExist;
  } else {
    ids.erase(found);
  }
  return resp;
}

}  // namespace sim
