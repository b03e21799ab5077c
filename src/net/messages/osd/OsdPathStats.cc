/*
 * Folds a failed exchange and the server's own result into one code, copying figures only on
 * success.
 */
#include "net/messages/osd/OsdPathStats.h"

LormErr TakeStatOsdPathAnswer(LormErr exchange, const StatOsdPathRespMsg* answer, int64_t* free_space,
                              int64_t* total_space, int64_t* free_inodes, int64_t* total_inodes) {
  // A null answer must stop here, before the dereference below; the exchange's specific error is
  // replaced.
  if (exchange != LormErr_OK || answer == nullptr) return LormErr_RpcSendFailed;
  auto result = static_cast<LormErr>(answer->result);
  if (result != LormErr_OK) return result;
  *free_space = answer->free_space;
  *total_space = answer->total_space;
  *free_inodes = answer->free_inodes;
  *total_inodes = answer->total_inodes;
  return result;
}
