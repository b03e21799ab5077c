// ExportBucketLinkWork: stores a link's export configuration at the master
// and, unless the caller asks to export later, puts the link into state
// Exporting; the link loop of the link's working agent then exports the
// whole link. No data moves here.
//
// The API's values are converted into the record's (scope, name rule,
// ETag scope and purge timing numbered differently); a value without a
// record form, a purge not timed after the export, and link id 0 are
// refused before the master is asked anything, as are, once the link is
// listed, a link that is gone, a root directory that carries another link
// and a state that admits no export (LinkJobStart). Export bucket 0 keeps
// the link's. Every refusal by argument answers 20 with one text; the
// cause is logged.
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>
#include <string>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class ExportBucketLinkWork : public LinkWork {
 public:
  // The fields of `request` are copied; an absent export_config reads as
  // its defaults.
  ExportBucketLinkWork(PaskAgent::ExportBucketLinkResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                       const PaskAgent::ExportBucketLinkRequest& request);

  // Lists the link into `link` and merges the request's configuration into
  // it; false (logged) on any refusal, `result` untouched.
  bool CheckExportConfig(BucketLink& link, BucketLinkOps& ops);
  void ExportBucketLink(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { ExportBucketLink(ops); }
  // The request's configuration in `link`; false (logged) for a value the
  // record has no form of.
  bool MergeExportConfig(BucketLink& link) const;

  const uint32_t link_id_;
  const uint32_t bucket_id_;
  const int32_t scope_;
  const std::string pattern_;
  const std::string prefix_;
  const int32_t name_rule_;
  const std::string name_suffix_;
  const bool will_purge_;
  const int32_t purge_timing_;
  const int32_t etag_scope_;
  const bool export_later_;
  const uint32_t threads_;
  const uint32_t nr_parallel_strips_per_file_;
};

}  // namespace s3link
