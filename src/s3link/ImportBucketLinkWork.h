// ImportBucketLinkWork: stores a link's import configuration at the master
// and, unless the caller asks to import later, puts the link into state
// Importing; the link loop of the link's working agent then runs the
// import. No data moves here.
//
// The API's values are converted into the record's (scope and load type
// numbered differently); a value without a record form, and link id 0, are
// refused before the master is asked anything, as are, once the link is
// listed, a link that is gone, a root directory that carries another link
// and a state that admits no import (LinkJobStart). Every refusal by
// argument answers 20 with one text; the cause is logged.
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

class ImportBucketLinkWork : public LinkWork {
 public:
  // The fields of `request` are copied; an absent import_config reads as
  // its defaults.
  ImportBucketLinkWork(PaskAgent::ImportBucketLinkResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                       const PaskAgent::ImportBucketLinkRequest& request);

  // Lists the link into `link` and merges the request's configuration into
  // it; false (logged) on any refusal, `result` untouched.
  bool CheckImportConfig(BucketLink& link, BucketLinkOps& ops);
  void ImportBucketLink(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { ImportBucketLink(ops); }
  // The request's configuration in `link`; false (logged) for a value the
  // record has no form of.
  bool MergeImportConfig(BucketLink& link) const;

  const uint32_t link_id_;
  const int32_t scope_;
  const std::string pattern_;
  const std::string prefix_;
  const int32_t load_type_;
  const bool import_later_;
  const uint32_t threads_;
  const uint32_t nr_parallel_strips_per_file_;
  const bool import_all_;
};

}  // namespace s3link
