/*
 * Polls the servers' client counters page by page. For each node, doClientStats alternates between
 * getIOVec, which sends one request and brings the answer into vector-and-lists form, and the
 * store's ParseNodeToClientStats, which takes the page in. The store also carries the state
 * between pages: the more-pages word decides whether to go on, and its continuation fields become
 * the position of the next request.
 */
#include "stats/ClientStatsHelper.h"

#include <fmt/format.h>

#include <utility>

#include "common/toolkit/Log.h"
#include "net/messages/stats/ClientStatsMsgs.h"
#include "net/rpc/MsgLib.h"
#include "net/rpc/ReqRespArgs.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

void ClientStatsHelper::getStatsFromNodes(NodeStoreServers* nodes, ClientStats* stats) {
  for (NodeRef node = nodes->RefFirstNode(); node; node = nodes->RefNextNode(node)) {
    if (!doClientStats(*node, stats)) LOG(GENERAL, WARN, "Failed to get stats from node={}", node->ToStr());
  }
}

bool ClientStatsHelper::doClientStats(Node& node, ClientStats* stats) {
  const std::string node_id = std::to_string(node.num_id);
  // These hold the position the last request named, to be compared with the store's continuation.
  // Both start empty, so a first page that announces more clients but leaves the continuation
  // empty is stopped by that check too.
  std::string address;
  std::string cidr;
  for (bool first = true;; first = false) {
    if (!first) {
      // A node that announces more clients but does not move past the last
      // one would be asked for the same page for ever.
      if (stats->continuation_address() == address && stats->continuation_cidr() == cidr) {
        LOG(GENERAL, WARN, "No progress in client stats pages node={} ip={} cidr={}", node.ToStr(), address, cidr);
        stats->SetFirstPage();
        break;
      }
      address = stats->continuation_address();
      cidr = stats->continuation_cidr();
    }
    CounterVec counters;
    std::vector<std::string> addresses;
    std::vector<std::string> cidrs;
    std::vector<std::string> uuids;
    bool page_ok = getIOVec(node, address, cidr, stats->settings().request_flag, &counters, &addresses, &cidrs, &uuids);
    if (page_ok) page_ok = stats->ParseNodeToClientStats(node_id, counters, addresses, cidrs, uuids);
    // After a failed exchange more_data() still holds what an earlier page set, so page_ok has to
    // end the loop as well. The first-page flag is set before leaving because the next node's
    // first page fixes its own N.
    if (stats->more_data() == 0 || !page_ok) {
      stats->SetFirstPage();
      if (page_ok) return true;
      break;
    }
  }
  LOG(GENERAL, WARN, "Failed to get stats from={}", node.ToStr());
  return false;
}

bool ClientStatsHelper::getIOVec(Node& node, const std::string& continuation_address,
                                 const std::string& continuation_cidr, bool request_flag, CounterVec* counters,
                                 std::vector<std::string>* addresses, std::vector<std::string>* cidrs,
                                 std::vector<std::string>* uuids) {
  GetClientStatsMsg req;
  req.compat_flags = NetMessage::kCompatFlagDefault;
  req.user_id = NetMessage::kUserIdNone;
  req.feature_flags = GetClientStatsMsg::kWithResumeCidr | GetClientStatsMsg::kWithUuids;
  if (request_flag) req.feature_flags |= GetClientStatsMsg::kAskKeyLists;
  req.resume_ip = continuation_address;
  req.resume_cidr = continuation_cidr;

  ReqRespArgs args;
  args.node = &node;
  args.msg = &req;
  args.resp_type = GetClientStatsRespMsg::kType;
  args.timeout = RpcTimeoutCfg{kRequestTimeoutMs, true, false};
  args.log_flags = kLogFlags;
  // An answer of another message type casts to null and counts as a failed exchange.
  auto* resp = MsgLib::SendReq(&args) ? dynamic_cast<GetClientStatsRespMsg*>(args.resp_msg) : nullptr;
  if (!resp) {
    LOG(GENERAL, WARN, "Failed to rpc with node={}", node.ToStr());
    return false;
  }
  *counters = resp->stats.Get();
  // ReadLegacyVector appends to this list, so it has to start empty.
  addresses->clear();
  cidrs->clear();
  uuids->clear();
  if (resp->feature_flags & GetClientStatsRespMsg::kKeyLists) {
    // A list the answer does not carry stays empty.
    *addresses = resp->ips.Get();
    if (resp->feature_flags & GetClientStatsRespMsg::kWithCidrs) *cidrs = resp->cidrs.Get();
    if (resp->feature_flags & GetClientStatsRespMsg::kWithUuids) *uuids = resp->uuids.Get();
    return true;
  }
  ReadLegacyVector(counters, addresses);
  return true;
}

// With N=2, a vector of 8 header words followed by ip, a, b, ip, c, d (14 words) becomes the
// header followed by a, b, c, d (12 words), and two addresses are appended.
void ClientStatsHelper::ReadLegacyVector(CounterVec* counters, std::vector<std::string>* addresses) {
  CounterVec& v = *counters;
  if (v.empty()) return;
  const uint64_t n = v[GetClientStatsRespMsg::kCounterCountPos];
  const size_t first = GetClientStatsRespMsg::kFirstRecordPos;
  // n + 8 < size, written so that no N a server sends can overflow it.
  if (v.size() <= first || n >= v.size() - first) return;
  // Compacts in place: `read` walks the records of the answer, `write` is
  // where the counters of the next record go once its address is taken out.
  size_t read = first;
  size_t write = first;
  // A record takes N+1 words, the address and its counters, hence the strict comparison. A shorter
  // remainder is not read as a client.
  while (read < v.size() && n < v.size() - read) {
    const auto ip = static_cast<uint32_t>(v[read]);
    std::string text = fmt::format("{}.{}.{}.{}", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    LOG(GENERAL, DBG, "Get ipv4 msg ip={}", text);
    addresses->push_back(std::move(text));
    ++read;
    // `write` is behind `read` by one word for each address taken out, so no counter is
    // overwritten before it is copied.
    for (uint64_t k = 0; k < n; ++k) v[write++] = v[read++];
  }
  while (read < v.size()) v[write++] = v[read++];
  // The vector shrinks by one word per address; any incomplete remainder has moved up behind the
  // last counters.
  v.resize(write);
}
