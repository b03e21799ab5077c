#include "s3link/BucketLinkOps.h"

#include <limits>
#include <utility>

#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/rpc/RPC.h"

namespace s3link {

LormErr BucketLinkOps::ListLinks(std::map<unsigned int, BucketLink>& links, unsigned int id) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kListLinks;
  request.link.link_id = id;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = rpc.SendWithRetry(request, NODETYPE_Mgmt, 0, false, false);
  if (result != LormErr_OK || !rpc.resp) return result;
  links = std::move(rpc.resp->links);
  const size_t first = links.size();
  // A full answer says that more may follow. Deleted links count toward
  // "full": they are part of the server's page even though the paged
  // listing drops them, so judging by the map would end the listing early.
  if (first < kListPageSize) return result;
  size_t covered = first;
  // Page numbers travel as 16 bits, which also bounds the loop.
  for (unsigned int page = 2; page <= std::numeric_limits<uint16_t>::max(); ++page) {
    unsigned int total = 0;
    size_t carried = 0;
    LormErr paged = ListPage(links, total, page, kListPageSize, std::string(), carried);
    if (paged != LormErr_OK) break;
    covered += carried;
    if (carried < kListPageSize || (total != 0 && covered >= total)) break;
  }
  return result;
}

LormErr BucketLinkOps::ListPartLinks(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page,
                                     unsigned int size, std::string key) {
  size_t carried = 0;
  return ListPage(links, total, page, size, key, carried);
}

LormErr BucketLinkOps::ListPage(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page,
                                unsigned int size, const std::string& key, size_t& carried) {
  BucketLinkOpMsg request;
  request.op.op = BucketLinkOp::kListPartLinks;
  request.feature_flags = BucketLinkOpMsg::kAskTotal | BucketLinkOpMsg::kWithSearchKey;
  request.page_number = static_cast<uint16_t>(page);
  request.page_size = static_cast<uint16_t>(size);
  request.search_key = key;
  RPC<BucketLinkOpRespMsg> rpc(map_, BucketLinkOpRespMsg::kType, clock_);
  LormErr result = rpc.SendWithRetry(request, NODETYPE_Mgmt, 0, false, false);
  if (result != LormErr_OK || !rpc.resp) return result;
  carried = rpc.resp->links.size();
  for (auto& [link_id, link] : rpc.resp->links)
    if (link.state != BucketLink::kStateDeleted) links.emplace(link_id, std::move(link));
  total = rpc.resp->total;
  return result;
}

}  // namespace s3link
