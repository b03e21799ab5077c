// The pool answers: GetPoolRespMsg carries every pool as a pool record (the
// agent asks for the aligned format-6 form, feature flag 0x1; without it the
// older records travel in a collection); AddPoolRespMsg is only decoded. The
// pool removal answer is a single-word answer
// (net/messages/osd/SingleWordRespMsgs.h).
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "clustermap/Pool.h"
#include "net/msg/NetMessageEncDec.h"

// A sender points pools_ref at its own vector, which must outlive the send
// (null: the owned vector is sent); decoding empties and fills `pools` and
// points pools_ref at it. The reader swaps `pools` out.
class GetPoolRespMsg : public NetMessageEncDec<GetPoolRespMsg> {
 public:
  static constexpr uint16_t kType = 1067;
  // Format-6 records, each padded to 8 bytes, behind a count and a reserved
  // word; clear: older records in a collection.
  static constexpr uint16_t kAlignedRecords = 0x1;

  GetPoolRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kAlignedRecords; }

  // Pools are coded only by the encoder and the decoder; other contexts see
  // the list as it is.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (std::is_same_v<Ctx, Encoder> || std::is_same_v<Ctx, Decoder>) obj->Pools(ctx);
  }

  const PoolVector* pools_ref = nullptr;
  PoolVector pools;

 private:
  void Pools(Encoder& enc) const;
  void Pools(Decoder& dec);
};

class AddPoolRespMsg : public NetMessageEncDec<AddPoolRespMsg> {
 public:
  static constexpr uint16_t kType = 1065;

  AddPoolRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->pool_id;
  }

  // LormErr of adding the pool.
  uint32_t result = 0;
  uint16_t pool_id = 0;
};
