// The answers that carry one u32 and nothing else: the result of removing a
// mirror, standby or EC group or a pool, of mapping zones, and the value the
// management server returns for a node registration. They share one layout
// and so one class, SingleWordRespMsg, which each derives from adding its
// type only.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/msg/NetMessageEncDec.h"

class SingleWordRespMsg : public NetMessageEncDec<SingleWordRespMsg> {
 public:
  explicit SingleWordRespMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->value;
  }

  // The LormErr of the operation; for the registration answer the value the
  // management server returns.
  uint32_t value = 0;
};

class RegisterNodeRespMsg : public SingleWordRespMsg {
 public:
  RegisterNodeRespMsg() : SingleWordRespMsg(1040) {}
};
class RemoveMirrorGroupRespMsg : public SingleWordRespMsg {
 public:
  RemoveMirrorGroupRespMsg() : SingleWordRespMsg(1061) {}
};
class RemovePoolRespMsg : public SingleWordRespMsg {
 public:
  RemovePoolRespMsg() : SingleWordRespMsg(1072) {}
};
class MapZonesRespMsg : public SingleWordRespMsg {
 public:
  MapZonesRespMsg() : SingleWordRespMsg(1074) {}
};
class RemoveStandbyGroupRespMsg : public SingleWordRespMsg {
 public:
  RemoveStandbyGroupRespMsg() : SingleWordRespMsg(1082) {}
};
class RemoveECGroupRespMsg : public SingleWordRespMsg {
 public:
  RemoveECGroupRespMsg() : SingleWordRespMsg(1217) {}
};
