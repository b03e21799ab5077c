// MakeFileSystemMsg: asks the root metadata server to lay out a new, empty
// file system; answered by the result-only MakeFileSystemRespMsg.
//
// Payload: mkfs_param (int32), mkfs_flag (one byte; any non-zero byte reads
// as true). A request built here is 02 00 00 00 00.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/msg/NetMessageEncDec.h"

class MakeFileSystemMsg : public NetMessageEncDec<MakeFileSystemMsg> {
 public:
  static constexpr uint16_t kType = 2069;
  // The parameter every request built here sends.
  static constexpr int32_t kDefaultParam = 2;

  MakeFileSystemMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->mkfs_param % obj->mkfs_flag;
  }

  int32_t mkfs_param = kDefaultParam;
  bool mkfs_flag = false;
};
