// PathInfoCodec: the wire form of PathInfo (common/toolkit/PathInfo.h) as a
// field list: id as uint32, then parent_entry_id as a padded string. A
// message lists it among its fields with
//
//   PathInfoCodec::Encode(&obj->path_info, ctx);
//
// which, like any field list, runs for the encoder, the decoder and every
// other field context.
//
// Threading: no state.
#pragma once

#include "common/toolkit/PathInfo.h"
#include "net/msg/Fields.h"

struct PathInfoCodec {
  template <typename This, typename Ctx>
  static void Encode(This info, Ctx& ctx) {
    ctx % info->id % Pad4(info->parent_entry_id);
  }
};
