/*
 * Holds the key test and the paged listing that the counting and the listing thread both use, so
 * one rule decides which keys become files and one retry policy covers both. The caller of
 * ListPage keeps the context from page to page: the marker left by a successful listing addresses
 * the next one.
 */
#include "s3link/ImportListing.h"

#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"

namespace s3link::importing {

bool IsImportableKey(std::string_view key) {
  if (key.empty() || key.back() == '/') return false;
  size_t begin = 0;
  while (begin <= key.size()) {
    size_t end = key.find('/', begin);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(begin, end - begin);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxNameLen ||
        part.find('\0') != std::string_view::npos) {
      return false;
    }
    // The last component ends at key.size(), so begin moves past it and the loop stops: "a/bc"
    // gives begin 0, 2, then 5. "/a" and "a//b" fail on an empty part.
    begin = end + 1;
  }
  return true;
}

uint64_t NextImportFilterTime(uint64_t filter_time, uint32_t elapsed_ms) {
  // Widened before the addition so that the sum cannot wrap at 32 bits. A filter time of 1000000
  // after 5000 ms gives 1000000 - 65000 = 935000.
  const uint64_t margin = static_cast<uint64_t>(elapsed_ms) + 60000;
  return filter_time >= margin ? filter_time - margin : 0;
}

std::string MaskedBucketText(const S3BucketCfg& cfg) {
  S3BucketCfg masked = cfg;
  if (!masked.access.empty()) masked.access = "***";
  return masked.ToStr();
}

PageOutcome ListPage(BucketLinkOps& ops, tiering::S3IO& io, tiering::ListObjectsContext& ctx, const char* what,
                     tiering::Status& status) {
  const std::string marker = ctx.marker;
  for (int retried = 0;; ++retried) {
    if (!ops.KeepRunning() || ops.AppGone()) return PageOutcome::kStopped;
    // Every attempt starts from the marker saved on entry, so nothing a failed listing left there
    // can shift the page.
    ctx.marker = marker;
    status = io.ListObjects(ctx);
    if (status.ok()) return PageOutcome::kListed;
    const bool comm = status.code() == tiering::Status::kTransient || status.code() == tiering::Status::kTimedOut;
    if (!comm) {
      LOG(S3, WARN, "Failed to {} objects bcfg={} err={}", what, MaskedBucketText(ctx.bucket_cfg), status.ToStr());
      return PageOutcome::kFailed;
    }
    LOG(S3, WARN, "Failed to {} objects by communication bcfg={} err={} retried={}", what,
        MaskedBucketText(ctx.bucket_cfg), status.ToStr(), retried);
    // Counted from 0, so this holds after the 21st failure, which returns without another sleep.
    if (retried >= kListRetries) {
      LOG(S3, WARN, "Stop retry to {} objects bcfg={} err={}", what, MaskedBucketText(ctx.bucket_cfg),
          status.ToStr());
      return PageOutcome::kGaveUp;
    }
    ops.clock().SleepSeconds(1);
  }
}

}  // namespace s3link::importing
