// The owner lookup's step and the answers about one entry that the agent
// reads or decodes: LocateOwnerMDSMsg and LocateOwnerMDSRespMsg, one step of
// the walk of a path from the root metadata node to the owner of its last
// component (the deepest entry known so far goes out; the entry found and the
// path depth at which it was found come back); GetMdsXAttrRespMsg, one
// extended attribute's value (factory only); and DebugMsg, the debug command
// line the inode dump sends to a server, answered by DebugRespMsg.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "common/toolkit/Path.h"
#include "net/messages/base/SimpleMsgs.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/SizedBytes.h"
#include "net/msg/NetMessageEncDec.h"

// A walk sends the same path and search depth at every step, so the request
// points at the walker's Path and current entry instead of copying them
// (both must outlive the send); a decoded request owns copies of both.
class LocateOwnerMDSMsg : public NetMessageEncDec<LocateOwnerMDSMsg> {
 public:
  static constexpr uint16_t kType = 2035;

  LocateOwnerMDSMsg() : NetMessageEncDec(kType) {}

  // "(path={} ei={} search_depth={} curr_depth={})".
  std::string ToStr() const override;

  // The path text the encoder writes.
  const std::string& PathText() const { return path_ref ? path_ref->pathStr() : path_own; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->search_depth % obj->curr_depth % obj->entry;
    if constexpr (std::is_const_v<std::remove_pointer_t<This>>) {
      ctx % NoPad(obj->PathText());
    } else {
      obj->path_ref = nullptr;
      ctx % NoPad(obj->path_own);
    }
  }

  // Components whose entry is wanted.
  uint32_t search_depth = 0;
  // The depth of `entry`; 0 for the root entry.
  uint32_t curr_depth = 0;
  BorrowedRecord<EntryInfo> entry;
  // For sending: the walker's path; null sends path_own. Decoding fills
  // path_own and clears path_ref.
  const Path* path_ref = nullptr;
  std::string path_own;
};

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
