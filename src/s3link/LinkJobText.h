// Log forms of a link whose counters a running job's threads advance: the
// text is taken under the link's lock, as every other read of the counters
// while the job runs.
#pragma once

#include <string>

#include "common/threading/Mutex.h"
#include "net/messages/records/BucketLink.h"

namespace s3link {

inline std::string LockedLinkText(const BucketLink& link) {
  SharedLock lock(link.lock);
  return link.ToStr();
}

}  // namespace s3link
