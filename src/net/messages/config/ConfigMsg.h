// ConfigMsg and ConfigRespMsg: reading and writing the management server's
// key-to-value configuration of one kind of node. The same pair downloads
// the agent's own dynamic configuration (the whole text map), reads and
// writes single keys (the CIDR priority list, the tiering flush pause) and
// changes the metadata servers' audit-log settings; the builders decide what
// the answer means.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "net/msg/NetMessageEncDec.h"

class ConfigMsg : public NetMessageEncDec<ConfigMsg> {
 public:
  static constexpr uint16_t kType = 1088;
  static constexpr int32_t kOpRead = 0;
  static constexpr int32_t kOpWrite = 1;

  ConfigMsg() : NetMessageEncDec(kType) {}

  // The flags travel to the management server; the payload is the same.
  uint16_t GetFeatureMask() const override { return 0x3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % Pad4(obj->key) % Pad4(obj->value) % obj->node_type % obj->node_id;
  }

  int32_t op = kOpRead;
  // Empty: the whole configuration of node_type.
  std::string key;
  // The new value of a write; empty in a read.
  std::string value;
  // NodeType of the configuration's owner.
  int32_t node_type = 0;
  uint32_t node_id = 0;
};

class ConfigRespMsg : public NetMessageEncDec<ConfigRespMsg> {
 public:
  static constexpr uint16_t kType = 1089;
  // Feature flags of the answer: which maps follow the result.
  static constexpr uint16_t kWithNumberMap = 0x1;
  static constexpr uint16_t kWithTextMap = 0x2;
  // The number_map key under which a read of one key answers its value.
  static constexpr uint32_t kValueKey = 2;

  ConfigRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithNumberMap | kWithTextMap; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->feature_flags & kWithNumberMap) ctx % obj->number_map;
    if (obj->feature_flags & kWithTextMap) ctx % obj->text_map;
  }

  // The value a read of one key answered: the number_map entry under
  // kValueKey, or "" when the answer has none.
  std::string KeyValue() const;

  // LormErr of the request at the management server.
  int32_t result = 0;
  std::map<uint32_t, std::string> number_map;
  std::map<std::string, std::string> text_map;
};
