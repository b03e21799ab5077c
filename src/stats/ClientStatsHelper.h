// ClientStatsHelper: the client-statistics poll of one node store, one node
// and one request, on the calling requestor's thread. Nodes are asked one
// after another, one request at a time; a node that fails is logged and
// skipped, and the next node starts afresh, without continuation.
//
// A request (GetClientStatsMsg) names the last client the node sent, by
// address and CIDR, so that the node continues after it; the first request
// to a node names none. The answer (GetClientStatsRespMsg) carries the
// counter vector and, in its key-list form, the clients' address, CIDR and
// uuid lists; the legacy form carries each client's IPv4 address in the
// vector, ahead of its counters.
//
// Threading: static functions; the caller owns the store and keeps the nodes
// alive for the call.
#pragma once

#include <string>
#include <vector>

#include "stats/ClientStats.h"

class Node;
class NodeStoreServers;

class ClientStatsHelper {
 public:
  // Every request waits at least this long for its answer (the message
  // layer raises it to its own minimum).
  static constexpr int32_t kRequestTimeoutMs = 5000;
  // Silent about failed connections: a node that is down is reported once,
  // by the poll.
  static constexpr uint8_t kLogFlags = 0x18;

  // Polls every node of `nodes` in id order into `stats`.
  static void getStatsFromNodes(NodeStoreServers* nodes, ClientStats* stats);
  // Polls one node page by page; false when a page failed (the node's
  // counters taken so far stay in the store). The store's first-page flag
  // is set again whatever the outcome.
  static bool doClientStats(Node& node, ClientStats* stats);
  // One request and its answer; false when the exchange failed.
  static bool getIOVec(Node& node, const std::string& continuation_address, const std::string& continuation_cidr,
                       bool request_flag, CounterVec* counters, std::vector<std::string>* addresses,
                       std::vector<std::string>* cidrs, std::vector<std::string>* uuids);
  // Takes the clients' IPv4 addresses of a legacy answer out of `counters`
  // into `addresses` ("a.b.c.d", first octet from the lowest byte), leaving
  // the header followed by each client's counters in turn.
  static void ReadLegacyVector(CounterVec* counters, std::vector<std::string>* addresses);
};
