// The single-value message bases: most answers of the protocol carry one
// value, the result of their request, and their classes derive from one of
// these, adding nothing but their type. Each is a NetMessageEncDec over one
// or two members, so the compat extra word leads the payload when compat flag
// 0x02 is set. Payload-less messages derive from SimpleMsg
// (net/msg/NetMessage.h).
//
// The texts are views: for sending, point text_value at text that outlives
// the send (the terminator is written by the encoder); after decoding it
// points into the receive buffer.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/msg/NetMessageEncDec.h"

class SimpleIntMsg : public NetMessageEncDec<SimpleIntMsg> {
 public:
  explicit SimpleIntMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int_value;
  }

  int32_t int_value = 0;
};

class SimpleInt64Msg : public NetMessageEncDec<SimpleInt64Msg> {
 public:
  explicit SimpleInt64Msg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int64_value;
  }

  int64_t int64_value = 0;
};

class SimpleUInt16Msg : public NetMessageEncDec<SimpleUInt16Msg> {
 public:
  explicit SimpleUInt16Msg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->uint16_value;
  }

  uint16_t uint16_value = 0;
};

class SimpleStringMsg : public NetMessageEncDec<SimpleStringMsg> {
 public:
  explicit SimpleStringMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->text_value);
  }

  StrView text_value;
};

class SimpleIntStringMsg : public NetMessageEncDec<SimpleIntStringMsg> {
 public:
  explicit SimpleIntStringMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int_value % NoPad(obj->text_value);
  }

  int32_t int_value = 0;
  StrView text_value;
};
