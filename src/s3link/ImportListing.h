// What the threads of an import job share: the scope and load-type values
// of a link's import configuration, the test of which object keys can
// become files, and the bucket listing page by page with the retries of
// communication failures.
//
// Threading: free functions on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "s3/S3IO.h"

namespace s3link {

class BucketLinkOps;

namespace importing {

// Import scopes.
inline constexpr uint8_t kScopeAll = 1;
inline constexpr uint8_t kScopePattern = 2;
inline constexpr uint8_t kScopePrefix = 3;
inline constexpr uint8_t kScopeNone = 4;
// Load types.
inline constexpr uint8_t kLoadMeta = 1;
inline constexpr uint8_t kLoadMetaData = 2;
inline constexpr uint8_t kLoadDataAsync = 3;

// Objects one listing page holds at most.
inline constexpr uint32_t kListBatch = 1000;
// Retries of a page whose listing failed to communicate, 1 s apart.
inline constexpr int kListRetries = 20;
// The longest name a directory entry may have.
inline constexpr size_t kMaxNameLen = 255;

// Whether `key` can be joined onto the link's root as a file path: not
// empty, not a directory marker (ending in "/"), and made only of
// components that are neither empty, "." nor "..", hold no NUL and are at
// most kMaxNameLen bytes long. Keys come from the bucket, so a key that
// would leave the root or name something else is never created.
bool IsImportableKey(std::string_view key);

// The filter time the next import of a link starts from, after a job that
// took `elapsed_ms` left `filter_time`: the newest object it took, less the
// job's duration and a minute, so that objects written while the job
// listed are taken again; 0 (nothing filtered) when that would underflow.
uint64_t NextImportFilterTime(uint64_t filter_time, uint32_t elapsed_ms);

// The configuration's log form with its credentials masked.
std::string MaskedBucketText(const S3BucketCfg& cfg);

enum class PageOutcome {
  kListed,
  // Communication failed kListRetries + 1 times in a row.
  kGaveUp,
  // The store refused the listing.
  kFailed,
  // The job stopped while retrying.
  kStopped,
};

// Lists the page `ctx` addresses, retrying communication failures; `what`
// ("count" or "list") names the listing in the log lines. `status` is the
// last listing's status.
PageOutcome ListPage(BucketLinkOps& ops, tiering::S3IO& io, tiering::ListObjectsContext& ctx, const char* what,
                     tiering::Status& status);

}  // namespace importing
}  // namespace s3link
