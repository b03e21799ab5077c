// s3link::BucketLinkOps: the agent's gateway to the bucket-link records the
// master management server keeps. Each request builds one BucketLinkOpMsg
// (2183) on the caller's stack and reads the BucketLinkOpRespMsg (2184) that
// answers it; the answer's result is a Linux error number, converted to a
// LormErr by the request exchange (RPC). The exchange resolves the master
// afresh on every try and retries passing failures up to its budget.
//
// Only the listing is here so far: ListLinks (every link, or one by id,
// paged on when the first answer was full) and ListPartLinks (one page).
//
// Ownership: the cluster map's stores and the clock belong to the builder
// and outlive the object.
//
// Threading: requests take no lock; any number of threads may send through
// one object. The map a listing fills belongs to the caller alone during
// the call.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/toolkit/LormErr.h"
#include "net/messages/records/BucketLink.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"

namespace s3link {

class BucketLinkOps {
 public:
  // The page size of the paged listing, also the most links the
  // management server sends in one answer.
  static constexpr uint32_t kListPageSize = 8000;

  explicit BucketLinkOps(const ClusterMap& map, RpcClock& clock = RpcClock::Real()) : map_(map), clock_(clock) {}

  // Replaces `links` by the links the server lists for `id` (0: all, links
  // in state Deleted included). When that answer was full (kListPageSize
  // entries) the listing goes on with ListPartLinks, page 2, 3, ..., adding
  // each page's links, for as long as a page comes back full -- counting
  // the Deleted links the page carried -- and its pages do not yet cover the
  // total the server reports. The first failing page ends the paging and
  // keeps what was gathered. The result is that of the first request;
  // `links` is untouched when it failed.
  [[nodiscard]] LormErr ListLinks(std::map<unsigned int, BucketLink>& links, unsigned int id);
  // Page `page` (from 1) of `size` links, filtered by `key` when it is not
  // empty. On success every link of the page that is not Deleted and whose
  // id `links` does not hold yet is added, and `total` is the server's
  // count of links. On failure nothing changes.
  [[nodiscard]] LormErr ListPartLinks(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page,
                                      unsigned int size, std::string key);

 private:
  // ListPartLinks, also giving the number of entries the page carried
  // (Deleted ones included).
  LormErr ListPage(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page, unsigned int size,
                   const std::string& key, size_t& carried);

  // Constant after construction.
  const ClusterMap map_;
  RpcClock& clock_;
};

}  // namespace s3link
