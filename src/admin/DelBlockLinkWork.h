// DelBlockLinkWork: deletes a block-IO entry (a link id and a block type) at
// the master management node (BlockLinkChangeWork). Built by the API's
// BlockIO service.
//
// Threading: as BlockLinkChangeWork.
#pragma once

#include "admin/BlockLinkChangeWork.h"
#include "proto/blockio.pb.h"

class DelBlockLinkWork : public BlockLinkChangeWork {
 public:
  DelBlockLinkWork(PaskAgent::DelBlockLinkResponse* response, SynchronizedCounter* counter,
                   const WorkEnv& env, uint32_t link_id, uint32_t block_type);
};
