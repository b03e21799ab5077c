// Log forms of a link whose counters a running job's threads advance: the
// text is taken under the link's lock, as every other read of the counters
// while the job runs.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>

#include "net/messages/records/BucketLink.h"

namespace s3link {

inline std::string LockedLinkText(const BucketLink& link) {
  std::shared_lock lock(link.lock);
  return link.ToStr();
}

}  // namespace s3link
