// SpecialRespMsg (4009): the control answer with which a server turns any
// request away instead of sending its expected response. Payload: int32
// int_value, the control code, then the unpadded text text_value, the
// server's reason or details.
//
// text_value is a view: for sending, point it at text that outlives the send;
// after decoding it points into the receive buffer.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/msg/NetMessageEncDec.h"

// The control codes a server sends. Any other value (2 included) is an
// unknown code to the sender.
enum SpecialRespCode : int32_t {
  kSpecialRespTryAgain = 0,        // try again later
  kSpecialRespIndirectRpcError = 1,  // the server's own onward request failed
  kSpecialRespNotMaster = 3,       // a management server that is not the master
  kSpecialRespS3WorkerBusy = 4,    // the metadata server's S3 reload worker is busy
};

// "TryAgain", "IndirectRpcError", "NotMaster", "S3WorkerBusy", or "Unknown".
std::string_view SpecialRespCodeToStr(int32_t code);

class SpecialRespMsg : public NetMessageEncDec<SpecialRespMsg> {
 public:
  SpecialRespMsg() : NetMessageEncDec(4009) {}
  // `details` must outlive every encoding of the message.
  SpecialRespMsg(int32_t code, std::string_view details)
      : NetMessageEncDec(4009), int_value(code), text_value(StrView::Of(details)) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int_value % NoPad(obj->text_value);
  }

  int32_t int_value = 0;
  StrView text_value;
};
