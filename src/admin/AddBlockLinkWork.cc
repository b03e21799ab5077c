/*
 * Supplies the operation code and the texts that make the shared block link change an add.
 */
#include "admin/AddBlockLinkWork.h"

#include "net/messages/access/BlockIOOpMsg.h"

namespace {

// The values are matched to the fields of Kind by position, so a change of the order there must be
// repeated here.
const BlockLinkChangeWork::Kind kAdd{
    BlockIOOpMsg::kOpAdd,
    "add",
    "Failed to check block config",
    "Failed to check add blockio config",
    false,
    "Failed to ref mgr node.",
    "Failed to add block link.",
    "Add block link successfully.",
};

}  // namespace

AddBlockLinkWork::AddBlockLinkWork(PaskAgent::AddBlockLinkResponse* response,
                                   SynchronizedCounter* counter, const WorkEnv& env, uint32_t link_id,
                                   uint32_t block_type)
    : BlockLinkChangeWork(response->mutable_result(), counter, env, kAdd, link_id, block_type) {}
