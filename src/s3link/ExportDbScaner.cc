/*
 * Pages through one metadata group's purge records for the current run and feeds the listed paths
 * to the deleters' queue. The constructor registers the scanner as a producer and the end of Run
 * unregisters it, so the queue can close once every scanner is through. Between those points the
 * last key of each page is the cursor for the next, and the loop ends on a short page, a stop or a
 * queue its consumers have left.
 */
#include "s3link/ExportDbScaner.h"

#include <pthread.h>

#include "common/toolkit/Log.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportControl.h"
#include "s3link/LinkJobText.h"

namespace s3link::exporting {

namespace export_db_scaner {
namespace {

unsigned long ThreadHandle() {
  return static_cast<unsigned long>(pthread_self());
}

}  // namespace
}  // namespace export_db_scaner

// Registers on the creating thread and not in Run, so the queue already counts this producer
// before any thread is started. Each scanner built must therefore also be run, or the queue stays
// open.
DbScaner::DbScaner(BucketLinkOps* ops, BucketLink* link, ManyWriteManyReadQueue<std::string>* queue, uint32_t group_id)
    : Thread("linkkv_scan"), ops_(ops), link_(link), queue_(queue), group_id_(group_id) {
  queue_->RegisterProducer();
}

void DbScaner::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start DbScaner id={} mds={}", export_db_scaner::ThreadHandle(), group_id_);
  const std::string prefix = ExportRunPrefix(*link_);
  // Advances only after a page was handled, so a failed request is repeated from the same place
  // and no records are skipped.
  std::string last;
  while (true) {
    LinkKvMsg request;
    request.op = LinkKvMsg::kList;
    request.size = kPageSize;
    request.key = last;
    request.prefix = prefix;
    request.user_id = 0xFFFFFFFF;
    RPC<LinkKvRespMsg> rpc(ops_->cluster_map(), LinkKvRespMsg::kType, ops_->clock());
    LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, group_id_, true, false);
    // Without a response there is no result to read, so this case becomes an error before the next
    // line looks inside.
    if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
    if (r == LormErr_OK && rpc.resp->result != 0) r = static_cast<LormErr>(rpc.resp->result);
    if (r != LormErr_OK) {
      LOG(S3, WARN, "Failed list kv from mds ={} link={} err={}", group_id_, LockedLinkText(*link_), LormErrToStr(r));
      // Tested on failures too, since the check at the loop's end is not reached through the
      // continue below.
      if (!ops_->KeepRunning() || ops_->AppGone()) break;
      // A server that keeps refusing the listing would otherwise be asked
      // again at once, spinning a core and flooding the log for as long as
      // the run lasts.
      ops_->clock().SleepSeconds(1);
      continue;
    }
    const LinkKvRespMsg& page = *rpc.resp;
    LOG(S3, DBG, "DbScaner list={} mds={} last={}", page.values.size(), group_id_, last);
    for (const std::string& path : page.values) {
      LOG(S3, CTX, "DbScaner path={}", path);
      queue_->Add(path, this);
      // The deleters have left: nothing more would be taken.
      if (queue_->IsStopped()) break;
    }
    last = page.last_key;
    // A page below the full size is the last one. When the records fill their pages exactly, one
    // more request is made, and its empty page ends the loop.
    if (page.values.size() < kPageSize || !ops_->KeepRunning() || ops_->AppGone() || queue_->IsStopped()) break;
  }
  LOG(S3, INFO, "End DbScaner id={} mds={}", export_db_scaner::ThreadHandle(), group_id_);
  // Every way out of the loop is a break that leads here. If a return skipped this line, the
  // deleters would go on waiting for a producer that is gone.
  queue_->UnregisterProducer();
}

}  // namespace s3link::exporting
