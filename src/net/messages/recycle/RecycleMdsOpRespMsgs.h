// The answers of the metadata servers about recycled files:
// RecycleMdsOpRespMsg returns a page of recycled files (op kListFiles) or
// the bins (op kListBins) for a RecycleMdsOpMsg; RecycleDeleteFileRespMsg
// and ReMkFileFromRecyclingRespMsg carry only the result of deleting or
// re-creating one recycled file.
//
// RecycleMdsOpRespMsg payload: result, op (in that order), then the file map
// only for kListFiles, the bin map only for kListBins. The file map is kept
// in RecycleCompare order whatever order the entries arrive in.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/recycle/Recycle.h"
#include "net/msg/NetMessageEncDec.h"

namespace recycle {

class RecycleMdsOpRespMsg : public NetMessageEncDec<RecycleMdsOpRespMsg> {
 public:
  static constexpr uint16_t kType = 1201;
  // op: a page of recycled files; the bins.
  static constexpr uint32_t kListFiles = 101;
  static constexpr uint32_t kListBins = 102;

  RecycleMdsOpRespMsg() : NetMessageEncDec(kType) {}

  // "(op={}, err={}, map={})", the result by the name of the LormErr its
  // error number stands for (ENOENT: DontExist), and the number of files.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->op;
    if (obj->op == kListFiles) ctx % obj->files;
    if (obj->op == kListBins) ctx % obj->recycles;
  }

  // A Linux error number (RPC reads it through ErrnoToLormErr).
  int32_t result = 0;
  uint32_t op = 0;
  RecycleKvMap files;
  RecycleMap recycles;
};

// An answer that carries the request's LormErr as its one int32 and nothing
// else.
class RecycleResultRespMsg : public NetMessageEncDec<RecycleResultRespMsg> {
 public:
  explicit RecycleResultRespMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
  }

  int32_t result = 0;
};

class RecycleDeleteFileRespMsg : public RecycleResultRespMsg {
 public:
  static constexpr uint16_t kType = 1205;
  RecycleDeleteFileRespMsg() : RecycleResultRespMsg(kType) {}
};

}  // namespace recycle

class ReMkFileFromRecyclingRespMsg : public recycle::RecycleResultRespMsg {
 public:
  static constexpr uint16_t kType = 2198;
  ReMkFileFromRecyclingRespMsg() : RecycleResultRespMsg(kType) {}
};
