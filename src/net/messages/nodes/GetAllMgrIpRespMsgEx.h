// GetAllMgrIpRespMsgEx: the agent's handler of a received management address
// list. It brings the configured cluster_addr up to date through
// ApplyMgrAddrList (net/messages/nodes/MgrAddrList.h), which tells which
// lists are taken; it sends no answer and always reports the message as
// handled.
//
// The configuration whose cluster_addr it replaces is installed by the
// application (tests install their own); without one every list is logged
// and dropped.
//
// Threading: Process runs on a receiving UDP server's thread; Install before
// the servers start. The replacement itself is locked by the configuration.
#pragma once

#include "net/messages/nodes/GetAllMgrIpRespMsg.h"

class ICommonConfig;

class GetAllMgrIpRespMsgEx : public GetAllMgrIpRespMsg {
 public:
  // Null uninstalls.
  static void Install(ICommonConfig* config);

  bool Process(RespCtx& ctx) override;
};
