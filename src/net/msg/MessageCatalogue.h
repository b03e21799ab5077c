// The catalogue mechanism: one list of every message class, one line per
// type number, re-included (X-macro) wherever a table of classes is needed --
// the factory's creator, the catalogue's tests.
//
// Each domain folder of the catalogue keeps its own small list,
// src/net/messages/<domain>/Messages.def, which opens with the #include of
// the headers its lines name and then has one line per message:
//
//   #include "net/messages/base/SimpleMsgs.h"
//   LORM_MSG(4009, SpecialRespMsg, "SpecialResp", kResponse)
//   LORM_MSG(1020, HeartbeatMsg, "Heartbeat", kAgent)
//   LORM_MSG(2001, MkDirMsg, "MkDir", kSent)
//
// columns: type number, class, its OpCodes name ("" where the type table has
// none), and the factory table of MsgTable the class belongs to. A type with
// a plain and a handler class is listed once: with the handler class when
// the handler needs nothing from the application (MirrorPingMsgEx), else
// with the plain class (HeartbeatMsg), which the agent's message factory
// (app/AgentMessageFactory.h) replaces by its handler built over the
// application's stores and settings. One top-level list,
// src/net/messages/Messages.def, includes the domain lists.
//
// The creator of the catalogue is then, in one .cc file:
//
//   #define LORM_MSG(type, cls, name, table)   // first pass: the #includes
//   #include "net/messages/Messages.def"
//   #undef LORM_MSG
//
//   std::unique_ptr<NetMessage> CreateCatalogueMessage(MsgTable table, uint16_t type) {
//     switch (type) {
//   #define LORM_MSG(type, cls, name, row) LORM_MSG_CREATE_CASE(type, cls, row)
//   #include "net/messages/Messages.def"
//   #undef LORM_MSG
//     }
//     return nullptr;
//   }
//
// A type number listed twice is a duplicate case label there and fails to
// compile. The headers' #pragma once makes the second pass's #includes empty.
//
// Threading: nothing here has state.
#pragma once

#include <cstdint>
#include <memory>

#include "net/msg/NetMessage.h"
#include "net/msg/NetMessageFactory.h"

namespace wire {
// A new T when the row's table is the one asked for, else null.
template <typename T>
std::unique_ptr<NetMessage> CreateIfTable(MsgTable row, MsgTable asked) {
  if (row != asked) return nullptr;
  return std::make_unique<T>();
}
}  // namespace wire

#define LORM_MSG_CREATE_CASE(type, cls, row) \
  case type:                                 \
    return ::wire::CreateIfTable<cls>(MsgTable::row, table);
