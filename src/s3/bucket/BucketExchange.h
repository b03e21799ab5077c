// BucketExchange: one S3BucketInfoMsg sent to the master management node
// and what the bucket works read from its answer (S3BucketInfoRespMsg).
// No resend of its own: the exchange has retried once already, and a
// failure is the caller's to report.
//
// Threading: no state; any number of threads at once. The caller keeps the
// node and the record alive over the call.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "common/toolkit/LormErr.h"
#include "net/messages/s3/records/S3BucketCfg.h"

class Node;

struct BucketAnswer {
  // Not OK: the exchange failed; the rest means nothing.
  LormErr exchange = LormErr_OK;
  // LormErr of the operation at the management node.
  int32_t result = 0;
  std::list<S3BucketCfg> cfgs;
  // Bucket id to its endpoints that are down.
  std::map<uint32_t, std::set<std::string>> down;
};

// Sends {op, bucket_id} -- {op, *cfg} for the add and the update -- and waits
// for the answer at least 120 s.
BucketAnswer SendBucketOp(Node& master, uint32_t op, uint32_t bucket_id, const S3BucketCfg* cfg = nullptr);
