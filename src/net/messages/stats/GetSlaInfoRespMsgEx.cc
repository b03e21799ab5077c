#include "net/messages/stats/GetSlaInfoRespMsgEx.h"

#include <atomic>

#include "common/toolkit/Log.h"

namespace {

std::atomic<SlaDataReceiver*> g_receiver{nullptr};

}  // namespace

void GetSlaInfoRespMsgEx::Install(SlaDataReceiver* receiver) {
  g_receiver.store(receiver);
}

bool GetSlaInfoRespMsgEx::Process(RespCtx& ctx) {
  LOG(GENERAL, DBG, "Received a get sla ack msg. from={}", ctx.peer_name());
  SlaDataReceiver* receiver = g_receiver.load();
  if (!receiver) return true;
  std::list<SlaData> records = this->records;
  receiver->updateSlaDataMap(records);
  return true;
}
