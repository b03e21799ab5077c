// The access-rule requests the agent sends to the master management node:
// adding a rule (AddClientAccessMsg, answered by the result-only
// AddClientAccessRespMsg), deleting one (DeleteClientAccessMsg, answered by
// DeleteClientAccessRespMsg) and listing the rules of a path
// (ListClientAccessMapMsg, answered by ListClientAccessMapRespMsg). Each
// payload is a run of padded strings; none accepts a feature flag.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/NetMessageEncDec.h"

class AddClientAccessMsg : public NetMessageEncDec<AddClientAccessMsg> {
 public:
  static constexpr uint16_t kType = 1091;

  AddClientAccessMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Pad4(obj->path) % Pad4(obj->ip) % Pad4(obj->id) % Pad4(obj->mode);
  }

  // The directory inside the file system, normalised.
  std::string path;
  // The client address text, or empty when the rule names a client id.
  std::string ip;
  std::string id;
  // "rw", "ro", or empty.
  std::string mode;
};

class DeleteClientAccessMsg : public NetMessageEncDec<DeleteClientAccessMsg> {
 public:
  static constexpr uint16_t kType = 1093;

  DeleteClientAccessMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Pad4(obj->path) % Pad4(obj->ip) % Pad4(obj->id);
  }

  std::string path;
  std::string ip;
  std::string id;
};

class ListClientAccessMapMsg : public NetMessageEncDec<ListClientAccessMapMsg> {
 public:
  static constexpr uint16_t kType = 1095;

  ListClientAccessMapMsg() : NetMessageEncDec(kType) {}

  // "path={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Pad4(obj->path);
  }

  // Sent as the caller gave it.
  std::string path;
};
