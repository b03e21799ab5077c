// The S3 configuration download and the bucket request: GetS3InfoMsg, the
// bare request for every bucket, tiering and bucket-link configuration,
// answered by GetS3InfoRespMsg; S3BucketInfoMsg, which adds, deletes,
// updates and lists buckets at the master management node; and
// S3BucketInfoRespMsg, its answer, carrying bucket configurations or the
// endpoints that are down for each bucket.
//
// The bucket configurations carry credentials in plain text: the answers
// keep the default log form, which prints no field, and the request's log
// form masks the secret key and the token.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/msg/NetMessageEncDec.h"

class GetS3InfoMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1145;
  // The feature flags every download sets in the request.
  static constexpr uint16_t kRequestFlags = 0x32;

  GetS3InfoMsg() : SimpleMsg(kType) {}

  // A receiver (the stand-in management server) takes the flags the agent
  // sends and those of other senders; none changes the (empty) payload.
  uint16_t GetFeatureMask() const override { return 0x3F; }

  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

// The form of an S3 configuration answer. A full form carries every bucket,
// tiering and link configuration, an empty list meaning none of that kind;
// a short form carries the tierings only and says nothing of buckets and
// links.
enum class S3InfoForm : uint8_t { kFull, kShort };

// Full form: bucket ids, bucket configurations, tiering ids, tiering
// configurations, link configurations, each a collection. Short form
// (kShortForm): tiering ids, tiering configurations in their short record,
// and a collection of u32 pairs (link_id, bucket id) per link, which a
// decoder reads whole and drops; the bucket and link lists stay as they were
// (empty in an answer the factory made).
class GetS3InfoRespMsg : public NetMessageEncDec<GetS3InfoRespMsg> {
 public:
  static constexpr uint16_t kType = 1146;
  static constexpr uint16_t kShortForm = 0x2;

  GetS3InfoRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kShortForm; }

  S3InfoForm Form() const { return (feature_flags & kShortForm) ? S3InfoForm::kShort : S3InfoForm::kFull; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if (obj->feature_flags & kShortForm) {
      // Written from link_cfgs; read into this scratch list and dropped.
      std::vector<uint32_t> link_pairs = LinkPairs(obj->link_cfgs);
      ctx % Coll(obj->tiering_ids) % CollAs(obj->tiering_cfgs, S3TieringCfgForm{true}) % Coll(link_pairs);
    } else {
      ctx % Coll(obj->bucket_ids) % Coll(obj->bucket_cfgs) % Coll(obj->tiering_ids) % Coll(obj->tiering_cfgs) %
          Coll(obj->link_cfgs);
    }
  }

  // link_id and bucket id of each link, in order.
  static std::vector<uint32_t> LinkPairs(const std::list<S3LinkCfg>& links) {
    std::vector<uint32_t> pairs;
    pairs.reserve(links.size() * 2);
    for (const S3LinkCfg& link : links) {
      pairs.push_back(link.link_id);
      pairs.push_back(link.bucket.bucket_id);
    }
    return pairs;
  }

  // The n-th id names the n-th configuration of the same kind; the counts
  // are not checked against each other here.
  std::list<uint32_t> bucket_ids;
  std::list<uint32_t> tiering_ids;
  std::list<S3BucketCfg> bucket_cfgs;
  std::list<S3TieringCfg> tiering_cfgs;
  std::list<S3LinkCfg> link_cfgs;
};

// op 0 (add) and 2 (update) carry the whole configuration `cfg` names; any
// other op carries bucket_id only. The sender points cfg.ref at its own
// record; a decoded request holds it in cfg.own.
class S3BucketInfoMsg : public NetMessageEncDec<S3BucketInfoMsg> {
 public:
  static constexpr uint16_t kType = 1151;
  static constexpr uint32_t kOpAdd = 0;
  static constexpr uint32_t kOpDelete = 1;
  static constexpr uint32_t kOpUpdate = 2;
  // bucket_id 0 lists every bucket.
  static constexpr uint32_t kOpList = 3;
  static constexpr uint32_t kOpListStates = 4;

  S3BucketInfoMsg() : NetMessageEncDec(kType) {}
  S3BucketInfoMsg(uint32_t op, uint32_t bucket_id, const S3BucketCfg* cfg = nullptr)
      : NetMessageEncDec(kType), op(op), bucket_id(bucket_id) {
    this->cfg.ref = cfg;
  }

  // "op={} bucket_id={} cfg={}", cfg in the record's log form (secret key
  // and token masked).
  std::string ToStr() const override;

  static bool CarriesCfg(uint32_t op) { return op == kOpAdd || op == kOpUpdate; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op;
    if (CarriesCfg(obj->op)) {
      ctx % obj->cfg;
    } else {
      ctx % obj->bucket_id;
    }
  }

  uint32_t op = kOpList;
  uint32_t bucket_id = 0;
  BorrowedRecord<S3BucketCfg> cfg;
};

class S3BucketInfoRespMsg : public NetMessageEncDec<S3BucketInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 1152;
  static constexpr uint16_t kWithBucketCfgs = 0x1;
  static constexpr uint16_t kWithDownNodes = 0x2;

  S3BucketInfoRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithBucketCfgs | kWithDownNodes; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->feature_flags & kWithBucketCfgs) ctx % Coll(obj->bucket_cfgs);
    if (obj->feature_flags & kWithDownNodes) ctx % obj->down_nodes;
  }

  int32_t result = 0;
  std::list<S3BucketCfg> bucket_cfgs;
  // Bucket id to the addresses of the nodes that report the bucket down.
  std::map<uint32_t, std::set<std::string>> down_nodes;
};
