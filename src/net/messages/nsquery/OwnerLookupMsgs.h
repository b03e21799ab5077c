// The answers about one entry that the agent reads or decodes:
// LocateOwnerMDSRespMsg, one step of the owner lookup that walks a path from
// the root metadata node to the owner of its last component (the entry found
// and the path depth at which it was found); GetMdsXAttrRespMsg, one
// extended attribute's value (factory only); and DebugMsg, the debug command
// line the inode dump sends to a server, answered by DebugRespMsg.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/messages/base/SimpleMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/SizedBytes.h"
#include "net/msg/NetMessageEncDec.h"

class LocateOwnerMDSRespMsg : public NetMessageEncDec<LocateOwnerMDSRespMsg> {
 public:
  static constexpr uint16_t kType = 2036;

  LocateOwnerMDSRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->entry;
  }

  int32_t result = 0;
  EntryInfoWithDepth entry;
};

class GetMdsXAttrRespMsg : public NetMessageEncDec<GetMdsXAttrRespMsg> {
 public:
  static constexpr uint16_t kType = 2152;

  GetMdsXAttrRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->value;
  }

  int32_t result = 0;
  // A view into the received payload.
  SizedBytes value;
};

// text_value: the command line, a view the sender keeps alive for the send.
class DebugMsg : public SimpleStringMsg {
 public:
  static constexpr uint16_t kType = 1029;

  DebugMsg() : SimpleStringMsg(kType) {}
};
