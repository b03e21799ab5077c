// ProjectQuotaInfoComm: the texts the quota works show for a record's
// status and for the detail code a refused record write comes back with.
//
// Threading: stateless.
#pragma once

#include <cstdint>
#include <string>

class ProjectQuotaInfoComm {
 public:
  ProjectQuotaInfoComm() = delete;

  // 0 "processing", 1 "finished", anything else "unknown".
  static std::string OpStatusToString(uint32_t status);
  // The management server's detail code of a record write; "unknown" for a
  // code it does not define.
  static std::string OpsErrToString(int32_t code);
};
