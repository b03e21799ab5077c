// The answers that carry a result and the EntryInfo of the entry the request
// created: MkDirRespMsg (to MkDirMsg), MkFileWithPatternRespMsg (to
// MkFileWithPatternMsg), and MkFileRespMsg and MkLocalDirRespMsg, whose
// requests the agent never sends but whose answers the factory decodes.
//
// Payload: result (int32, a LormErr; 0 OK), then the EntryInfo.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/messages/records/EntryInfo.h"
#include "net/msg/NetMessageEncDec.h"

class EntryResultRespMsg : public NetMessageEncDec<EntryResultRespMsg> {
 public:
  explicit EntryResultRespMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->entry_info;
  }

  int32_t result = 0;
  // The created entry; meaningful when result is 0.
  EntryInfo entry_info;
};

class MkDirRespMsg : public EntryResultRespMsg {
 public:
  static constexpr uint16_t kType = 2002;
  MkDirRespMsg() : EntryResultRespMsg(kType) {}
};
class MkFileRespMsg : public EntryResultRespMsg {
 public:
  static constexpr uint16_t kType = 2006;
  MkFileRespMsg() : EntryResultRespMsg(kType) {}
};
class MkLocalDirRespMsg : public EntryResultRespMsg {
 public:
  static constexpr uint16_t kType = 2038;
  MkLocalDirRespMsg() : EntryResultRespMsg(kType) {}
};
class MkFileWithPatternRespMsg : public EntryResultRespMsg {
 public:
  static constexpr uint16_t kType = 2054;
  MkFileWithPatternRespMsg() : EntryResultRespMsg(kType) {}
};
