// ClientStatsDiff: the difference of one store's client counters between
// two poll cycles, computed over the store's four snapshots.
//
// Servers may join or leave between the cycles; their whole counters would
// then look like operations. The difference therefore takes out what servers
// present only now report (new-node sums) and puts back what servers present
// only before reported (gone-node sums):
//   difference = (current + gone - new) - previous,
// position by position, each subtraction saturating at 0. What remains is
// the growth on the servers that answered in both cycles.
//
// Ownership: borrows the snapshots for its lifetime; the per-client ones
// are lengthened in place where a client's vectors differ in length.
//
// Threading: built and used on the requestor thread that owns the store.
#pragma once

#include <string>
#include <vector>

#include "stats/ClientStats.h"

class ClientStatsDiff {
 public:
  // Computes the whole difference list.
  ClientStatsDiff(PerClientStats& current, PerClientStats& previous, const PerNodeStats& current_nodes,
                  const PerNodeStats& previous_nodes);
  ClientStatsDiff(const ClientStatsDiff&) = delete;
  ClientStatsDiff& operator=(const ClientStatsDiff&) = delete;

  const ClientStatsDiffList& list() const { return diff_list_; }
  ClientStatsDiffList TakeList() { return std::move(diff_list_); }

  // 0 when a < b, else a - b.
  static uint64_t OpCounterSub(uint64_t a, uint64_t b) { return a < b ? 0 : a - b; }
  // True when `a` goes before `b`: the greater first byte of the uuid (as
  // unsigned), then the greater address as a byte string. An empty uuid
  // orders after every other.
  static bool VecCompare(const ClientStatsEntry& a, const ClientStatsEntry& b);

 private:
  void CompareNodeIdOpMap();
  // Node ids only in the current per-node snapshot, and only in the previous.
  void DiffNodeIds(std::vector<std::string>* new_ids, std::vector<std::string>* gone_ids) const;
  // Sums the servers of `ids` into the new-node (is_new) or gone-node sums;
  // false when a summed vector turned out empty.
  bool FillSpecificVectorMap(const std::vector<std::string>& ids, bool is_new);
  // The difference of one client; empty when it cannot be computed.
  CounterVec CalcDiffVector(const std::string& address, const std::string& cidr, const std::string& uuid);
  void sort();

  ClientStatsDiffList diff_list_;
  PerClientStats& current_;
  PerClientStats& previous_;
  PerClientStats new_sums_;
  PerClientStats gone_sums_;
  const PerNodeStats& current_nodes_;
  const PerNodeStats& previous_nodes_;
};
