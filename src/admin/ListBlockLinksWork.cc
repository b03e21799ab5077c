/*
 * Asks the master for its block links and copies the answer into the response. Failure to reach
 * the master is told in the response's result, while a list the master refuses is told through the
 * error word alone. Entries are added only once these failures are ruled out, so a failed list has
 * no partial content.
 */
#include "admin/ListBlockLinksWork.h"

#include "admin/BlockIOExchange.h"
#include "common/toolkit/Log.h"
#include "net/messages/access/BlockIOOpMsg.h"

void ListBlockLinksWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request list block links");
  *err_ = LormErr_OK;
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference mgr node");
    return SetResult(LormErr_InternalError, "Failed to ref mgr node.");
  }
  // This one request yields both id lists, although it names the import type.
  BlockIOAnswer answer = SendBlockIOOp(*master, BlockIOOpMsg::kOpList, BlockIOOpMsg::kBlockImport, 0);
  if (answer.exchange != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to communicate with mgr while sending block message");
    return SetResult(LormErr_InternalError, "Failed to comm with mgr.");
  }
  if (answer.result != LormErr_OK) {
    // The response stays empty; the status tells the caller.
    *err_ = LormErr_InternalError;
    return;
  }
  import_ids_ = std::move(answer.import_ids);
  export_ids_ = std::move(answer.export_ids);
  for (uint32_t id : import_ids_) {
    PaskAgent::BlockLinkInfo* info = response_->add_block_info();
    info->set_link_id(id);
    info->set_block_type(PaskAgent::BlockLinkInfo::BLOCK_IMPORT);
  }
  for (uint32_t id : export_ids_) {
    PaskAgent::BlockLinkInfo* info = response_->add_block_info();
    info->set_link_id(id);
    info->set_block_type(PaskAgent::BlockLinkInfo::BLOCK_EXPORT);
  }
  SetResult(LormErr_OK, "List block links successfully.");
}
