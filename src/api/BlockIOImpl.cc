/*
 * Turns each BlockIO call into one work and holds the request thread until the hand-over helper
 * returns the call's status. The three methods differ only in the work their factory lambda
 * creates and in the fields they pass to it. The queue and the surroundings of the works come from
 * the shared env_; everything else belongs to the single call.
 */
#include "api/BlockIOImpl.h"

#include "admin/AddBlockLinkWork.h"
#include "admin/DelBlockLinkWork.h"
#include "admin/ListBlockLinksWork.h"
#include "api/HandOver.h"

namespace {

// The block type as the request carries it, unknown values included.
uint32_t BlockTypeOf(const PaskAgent::BlockLinkInfo& info) { return static_cast<uint32_t>(info.block_type()); }

}  // namespace

grpc::Status BlockIOImpl::ListBlockLinks(grpc::ServerContext* context,
                                         const PaskAgent::ListBlockLinksRequest* request,
                                         PaskAgent::ListBlockLinksResponse* response) {
  return HandOverCancelOnError(
      ApiQueueOf(env_), context, *request, response,
      [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::ListBlockLinksResponse* own) {
        // The only work here that is given err, so only a listing can leave a code that the helper
        // turns into CANCELLED.
        return new ListBlockLinksWork(own, err, counter, env_.Works());
      });
}

grpc::Status BlockIOImpl::AddBlockLink(grpc::ServerContext* context, const PaskAgent::AddBlockLinkRequest* request,
                                       PaskAgent::AddBlockLinkResponse* response) {
  // An unset entry reads as the default one: link 0, import.
  const PaskAgent::BlockLinkInfo info = request->block_link_info();
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr*, SynchronizedCounter* counter, PaskAgent::AddBlockLinkResponse* own) {
                                 // The error pointer stays unnamed because this work never gets
                                 // it: a refusal can only travel in the response the work fills.
                                 return new AddBlockLinkWork(own, counter, env_.Works(), info.link_id(),
                                                             BlockTypeOf(info));
                               });
}

grpc::Status BlockIOImpl::DelBlockLink(grpc::ServerContext* context, const PaskAgent::DelBlockLinkRequest* request,
                                       PaskAgent::DelBlockLinkResponse* response) {
  // As in AddBlockLink, an unset entry becomes link 0 and is still queued.
  const PaskAgent::BlockLinkInfo info = request->block_link_info();
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr*, SynchronizedCounter* counter, PaskAgent::DelBlockLinkResponse* own) {
                                 return new DelBlockLinkWork(own, counter, env_.Works(), info.link_id(),
                                                             BlockTypeOf(info));
                               });
}
