// ListPartBucketLinksWork: one page of bucket links, chosen by page number,
// page size and a key the master applies, with the master's total count.
// Links in state Deleted are left out of the page; the total stays as the
// master counts it. The page number and size travel as 16 bits, so a page
// number above 65535 is refused rather than cut (65537 would list page 1).
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class ListPartBucketLinksWork : public LinkWork {
 public:
  // The largest page size, also the most links the master sends at once.
  static constexpr uint32_t kMaxPageSize = BucketLinkOps::kListPageSize;
  static constexpr uint32_t kMaxPageNumber = 65535;

  ListPartBucketLinksWork(PaskAgent::ListPartBucketLinksResponse* response, SynchronizedCounter* counter,
                          const WorkEnv& env, uint32_t page_number, uint32_t page_size, std::string key)
      : LinkWork(response->mutable_result(), counter, env,
                 {"Failed to reference master mgr", "Failed to list part bucket links", "Failed to list bucket links"}),
        response_(response),
        page_number_(page_number),
        page_size_(page_size),
        key_(std::move(key)) {}

  void PrintBucketLinks(BucketLinkOps& ops, PaskAgent::ResMes* result);

 private:
  void LogIncoming() const override;
  bool Refused() override;
  void Step(BucketLinkOps& ops) override { PrintBucketLinks(ops, result_); }
  void ClearPartialAnswer() override {
    response_->clear_bucket_link_info();
    response_->set_total(0);
  }

  PaskAgent::ListPartBucketLinksResponse* const response_;
  const uint32_t page_number_;
  const uint32_t page_size_;
  const std::string key_;
};

}  // namespace s3link
