// IS3HttpProcessor: the steps of S3 event processing that touch links,
// buckets and files, as HttpConnWork calls them. S3HttpWorkProcessor is
// the agent's own; tests put a fake in its place to watch the decoding.
//
// Threading: one object per request, used by the request's worker only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/toolkit/LormErr.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "s3link/ILinkWorkLoop.h"
#include "s3link/LinkSnapshot.h"
#include "s3link/receiver/S3EventInfo.h"

class IS3HttpProcessor {
 public:
  virtual ~IS3HttpProcessor() = default;

  // Confirms the subscription the test object's event names: OK, or
  // TryAgain when the management server did not confirm it.
  virtual LormErr ProcessTestEvent(s3_event_info& event) = 0;
  virtual LormErr ProcessPutEvent(s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg& cfg) = 0;
  virtual LormErr ProcessDeleteEvent(s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg& cfg) = 0;
  // Points `links` at the cluster's links; false when none could be had.
  virtual bool GetLinkMap(std::shared_ptr<const s3link::LinkSnapshot>& links) = 0;
  // Replaces `out` with the links of `links` that MatchLink may accept for
  // `event`, in id order: it leaves out only links MatchLink would refuse,
  // and only where leaving them out changes nothing else.
  virtual void SelectLinks(const s3_event_info& event, const s3link::LinkSnapshot& links,
                           std::vector<const s3link::LinkSnapshot::Entry*>& out) = 0;
  // Whether `event` belongs to `link`; fills `cfg` with the link's bucket.
  virtual bool MatchLink(const s3_event_info& event, const s3link::BucketLink& link, S3BucketCfg& cfg) = 0;
  virtual bool GetS3BucketCfg(unsigned int bucket_id, S3BucketCfg& cfg) = 0;
  virtual LormErr ConfirmS3SubscribeToMgr(const std::string& bucket, const std::string& object,
                                          s3link::S3ServerType type) = 0;
  // The link loop; null while the application runs none.
  virtual std::shared_ptr<s3link::ILinkWorkLoop> GetLoop() = 0;
  // Whether the object `key` exists in the bucket of `cfg`: the check's
  // status (0 found, 134 not found, another code a failed check) and the
  // object's ETag and size when found.
  virtual uint8_t CheckObject(const S3BucketCfg& cfg, const std::string& key, std::string& etag,
                              uint64_t& size) = 0;
};
