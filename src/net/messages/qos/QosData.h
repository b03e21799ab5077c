// QosData: the QoS limits of one directory -- its entry id in three parts,
// seven limits (0: not set) and its path -- as the QoS listing answer
// carries them, and the pieces of that layout the QoS requests share.
//
// Record form: cnt, time, nid (u32 each), the seven limits in the order
// rbps wbps tbps riops wiops tiops mops (u64 each), path (pad 4), and in the
// extended form extension (pad 4).
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

// Which form a QosData record takes inside a collection.
struct QosDataForm {
  bool extended = false;
};

struct QosData {
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  uint64_t rbps = 0;
  uint64_t wbps = 0;
  uint64_t tbps = 0;
  uint64_t riops = 0;
  uint64_t wiops = 0;
  uint64_t tiops = 0;
  uint64_t mops = 0;
  std::string path;
  std::string extension;

  // The entry id parts.
  template <typename This, typename Ctx>
  static void EncodeEntryId(This obj, Ctx& ctx) {
    ctx % obj->cnt % obj->time % obj->nid;
  }
  // The seven limits in wire order.
  template <typename This, typename Ctx>
  static void EncodeLimits(This obj, Ctx& ctx) {
    ctx % obj->rbps % obj->wbps % obj->tbps % obj->riops % obj->wiops % obj->tiops % obj->mops;
  }
  // The base form: entry id, limits, path.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    EncodeEntryId(obj, ctx);
    EncodeLimits(obj, ctx);
    ctx % Pad4(obj->path);
  }
  template <typename This, typename Ctx>
  static void EncodeFmt(QosDataForm form, This obj, Ctx& ctx) {
    Encode(obj, ctx);
    if (form.extended) ctx % Pad4(obj->extension);
  }
};
