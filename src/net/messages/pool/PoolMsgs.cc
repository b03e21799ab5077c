/*
 * Codes the pool list both ways, choosing the record form by feature_flags, which must be set
 * first.
 */
#include "net/messages/pool/PoolMsgs.h"

void GetPoolRespMsg::Pools(Encoder& enc) const {
  EncodePoolList(enc, pools_ref ? *pools_ref : pools, feature_flags & kAlignedRecords);
}

void GetPoolRespMsg::Pools(Decoder& dec) {
  pools_ref = &pools;
  DecodePoolList(dec, pools, feature_flags & kAlignedRecords);
}
