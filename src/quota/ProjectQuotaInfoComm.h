// ProjectQuotaInfoComm: what the quota works share about the records they
// read: the lookup flags every record read sends, and the texts they show
// for a record's status and for the detail code a refused record write
// comes back with.
//
// Threading: stateless.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/quota/ProjectQuotaMsgs.h"

class ProjectQuotaInfoComm {
 public:
  ProjectQuotaInfoComm() = delete;

  // Every record read asks for all optional parts (op state, extras, extra
  // value and upper project id), so that each answer carries the record's
  // status and recursive flag.
  static constexpr uint16_t kLookupFlags =
      ListProjectQuotaInfoRespMsg::kWithOpState | ListProjectQuotaInfoRespMsg::kWithExtras |
      ListProjectQuotaInfoRespMsg::kWithExtraValue | ListProjectQuotaInfoRespMsg::kWithUpperProjectId;

  // 0 "processing", 1 "finished", anything else "unknown".
  static std::string OpStatusToString(uint32_t status);
  // The management server's detail code of a record write; "unknown" for a
  // code it does not define.
  static std::string OpsErrToString(int32_t code);
};
