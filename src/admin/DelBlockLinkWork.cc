/*
 * Supplies the delete flavour of a block link change: the opcode, the log texts and the result
 * texts sit in one constant that the constructor hands to the base class.
 */
#include "admin/DelBlockLinkWork.h"

#include "net/messages/access/BlockIOOpMsg.h"

namespace {

// Has static storage, so it outlives the works that are built with it.
const BlockLinkChangeWork::Kind kDelete{
    BlockIOOpMsg::kOpDelete,
    "delete",
    "Failed to check delete block config",
    "Failed to check delete blockio config",
    true,
    "Failed to reference mgr node",
    "Failed to delete block link.",
    "Delete block link successfully.",
};

}  // namespace

DelBlockLinkWork::DelBlockLinkWork(PaskAgent::DelBlockLinkResponse* response,
                                   SynchronizedCounter* counter, const WorkEnv& env, uint32_t link_id,
                                   uint32_t block_type)
    : BlockLinkChangeWork(response->mutable_result(), counter, env, kDelete, link_id, block_type) {}
