// GetAllMgrIpRespMsgEx: the agent's handler of a received management address
// list. It brings the configured cluster_addr up to date through
// ApplyMgrAddrList (net/messages/nodes/MgrAddrList.h), which tells which
// lists are taken; it sends no answer and always reports the message as
// handled.
//
// The configuration whose cluster_addr it replaces is the one the handler is
// built with: the agent's message factory hands every list it creates the
// application's configuration (tests build theirs).
//
// Threading: Process runs on a receiving UDP server's thread; the
// configuration outlives every server whose factory refers to it. The
// replacement itself is locked by the configuration.
#pragma once

#include "net/messages/nodes/GetAllMgrIpRespMsg.h"

class ICommonConfig;

class GetAllMgrIpRespMsgEx : public GetAllMgrIpRespMsg {
 public:
  // `config` outlives the message.
  explicit GetAllMgrIpRespMsgEx(ICommonConfig& config) : config_(config) {}

  bool Process(RespCtx& ctx) override;

 private:
  ICommonConfig& config_;
};
