// GetNodeInfoMsg and GetNodeInfoRespMsg: the request for one server's general
// information and its answer. The agent stores the texts and words without
// interpreting them; the servers give them their meaning.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/NetMessageEncDec.h"

class GetNodeInfoMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 6007;

  GetNodeInfoMsg() : SimpleMsg(kType) {}

  // No fields.
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

class GetNodeInfoRespMsg : public NetMessageEncDec<GetNodeInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 6008;

  GetNodeInfoRespMsg() : NetMessageEncDec(kType) {}

  // The second info word travels before the first.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->first_text) % obj->first_word % NoPad(obj->info_text) % obj->info_word2 % obj->info_word1 %
        obj->info_word3 % obj->info_word4 % NoPad(obj->second_info_text);
  }

  // Not kept by the agent.
  std::string first_text;
  uint32_t first_word = 0;
  std::string info_text;
  uint32_t info_word1 = 0;
  uint32_t info_word2 = 0;
  uint32_t info_word3 = 0;
  uint32_t info_word4 = 0;
  std::string second_info_text;
};
