// The outcome of asking a storage server for one OSD's figures
// (StatOsdPathMsg, answered by StatOsdPathRespMsg): what the caller of the
// exchange gets back and which figures it may keep.
//
// Threading: a pure function over its arguments.
#pragma once

#include <cstdint>

#include "common/toolkit/LormErr.h"
#include "net/messages/osd/OsdMapMsgs.h"

// RpcSendFailed when the exchange failed (`exchange` not OK, or no answer);
// otherwise the answer's result, passed on unchanged. The four figures are
// stored only when that result is OK: an answer that reports a failure
// carries no figures worth showing, and the out-values keep what they held.
[[nodiscard]] LormErr TakeStatOsdPathAnswer(LormErr exchange, const StatOsdPathRespMsg* answer, int64_t* free_space,
                                            int64_t* total_space, int64_t* free_inodes, int64_t* total_inodes);
