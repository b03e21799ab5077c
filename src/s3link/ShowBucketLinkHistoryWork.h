// ShowBucketLinkHistoryWork: one link's import runs or export runs. The
// master answers the link and its past runs of the kind asked; when the
// link's own run record is of that kind (a running or finished import, or
// export) it is listed first, then the master's entries, numbered from 1.
// An unknown show type is refused before the master is asked.
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class ShowBucketLinkHistoryWork : public LinkWork {
 public:
  ShowBucketLinkHistoryWork(PaskAgent::ShowBucketLinkHistoryResponse* response, SynchronizedCounter* counter,
                            const WorkEnv& env, uint32_t link_id, int32_t show_type)
      : LinkWork(response->mutable_result(), counter, env,
                 {"Failed to reference master mgr.", "Failed to show bucket link history",
                  "Failed to show bucket link history"}),
        response_(response),
        link_id_(link_id),
        show_type_(show_type) {}

  void ShowBucketLinkHistory(BucketLinkOps& ops, PaskAgent::ResMes* result);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { ShowBucketLinkHistory(ops, result_); }
  void ClearPartialAnswer() override {
    response_->clear_import_history_info();
    response_->clear_export_history_info();
  }

  PaskAgent::ShowBucketLinkHistoryResponse* const response_;
  const uint32_t link_id_;
  const int32_t show_type_;
};

}  // namespace s3link
