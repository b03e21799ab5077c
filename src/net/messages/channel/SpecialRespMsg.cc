/*
 * Maps control codes to names that view string literals, so they never dangle.
 */
#include "net/messages/channel/SpecialRespMsg.h"

std::string_view SpecialRespCodeToStr(int32_t code) {
  switch (code) {
    case kSpecialRespTryAgain:
      return "TryAgain";
    case kSpecialRespIndirectRpcError:
      return "IndirectRpcError";
    case kSpecialRespNotMaster:
      return "NotMaster";
    case kSpecialRespS3WorkerBusy:
      return "S3WorkerBusy";
  }
  // Codes without a case, such as 2, end here.
  return "Unknown";
}
