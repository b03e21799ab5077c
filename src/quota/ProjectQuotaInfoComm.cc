/*
 * Turns numeric status and detail codes into fixed English texts through two stateless switches.
 */
#include "quota/ProjectQuotaInfoComm.h"

std::string ProjectQuotaInfoComm::OpStatusToString(uint32_t status) {
  switch (status) {
    case 0:
      return "processing";
    case 1:
      return "finished";
    default:
      return "unknown";
  }
}

// Success is code 1 here, not 0: a 0 matches no case and reads "unknown".
std::string ProjectQuotaInfoComm::OpsErrToString(int32_t code) {
  switch (code) {
    case 1:
      return "success.";
    case 2:
      return "inode limit or space limit smaller than actual used.";
    case 3:
      return "inode limit or space limit bigger than parent.";
    case 4:
      return "inode limit or space limit smaller than child.";
    case 5:
      return "projectquota is not existed";
    default:
      return "unknown";
  }
}
