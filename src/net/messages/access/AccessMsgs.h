// Small answers of the cluster-administration side: the audit-log listing
// request and its answer, the two answers carrying the client-access rule
// map, the block-IO link answer and the key-value operation answer. None
// accepts a feature flag.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "net/messages/access/ClientAccess.h"
#include "net/msg/NetMessageEncDec.h"

// Asks one metadata server for its audit-log settings. The payload is empty
// whatever the compat flags say, and any payload decodes.
class ListLogAuditInfoMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 2191;

  ListLogAuditInfoMsg() : SimpleMsg(kType) {}

  // No fields.
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

class ListLogAuditInfoRespMsg : public NetMessageEncDec<ListLogAuditInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2192;

  ListLogAuditInfoRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->events) % NoPad(obj->path);
  }

  // The audit events enabled on the server, names separated by commas.
  std::string events;
  // The server's audit log file.
  std::string path;
};

// The answer of the access-rule listing. A sender points access_map_ref at
// a map it keeps alive over the send; decoding fills access_map and points
// access_map_ref at it, whether the decode succeeds or not.
class ListClientAccessMapRespMsg : public NetMessageEncDec<ListClientAccessMapRespMsg> {
 public:
  static constexpr uint16_t kType = 1096;

  ListClientAccessMapRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (std::is_const_v<std::remove_pointer_t<This>>) {
      ctx % (obj->access_map_ref ? *obj->access_map_ref : obj->access_map);
    } else {
      obj->access_map_ref = &obj->access_map;
      ctx % obj->access_map;
    }
  }

  const ClientAccessMap* access_map_ref = nullptr;
  ClientAccessMap access_map;
};

// The same payload, decoded into and encoded from its own map only.
class ListCliAccessMapRespMsg : public NetMessageEncDec<ListCliAccessMapRespMsg> {
 public:
  static constexpr uint16_t kType = 1122;

  ListCliAccessMapRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->access_map;
  }

  ClientAccessMap access_map;
};

class BlockIOOpRespMsg : public NetMessageEncDec<BlockIOOpRespMsg> {
 public:
  static constexpr uint16_t kType = 2186;

  BlockIOOpRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % Coll(obj->import_ids) % Coll(obj->export_ids);
  }

  // LormErr of the operation; the id lists mean something only when it is 0.
  int32_t result = 0;
  std::vector<uint32_t> import_ids;
  std::vector<uint32_t> export_ids;
};

class KvOpRespMsg : public NetMessageEncDec<KvOpRespMsg> {
 public:
  static constexpr uint16_t kType = 1193;

  KvOpRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
  }

  int32_t result = 0;
};
