// AddBucketLinkWork: links a directory to a bucket. The agent checks the
// directory and the bucket (an existing AWS-SDK bucket; a path of at most
// 16 components and 1023 bytes without "." or ".." components; no tiering
// or link on the directory yet), then BucketLinkOps::CreateLink prepares
// the directory, registers the link at the master and marks the directory
// with the id the master gave. The answer's text names the new id.
//
// The record sent carries the root directory as the request gave it; the
// checks use its normalised form. An empty directory or bucket id 0 is
// refused before the master is asked anything.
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

class AddBucketLinkWork : public LinkWork {
 public:
  // The deepest and the longest link root accepted.
  static constexpr size_t kMaxRootDepth = 16;
  static constexpr size_t kMaxRootLength = 1023;

  AddBucketLinkWork(PaskAgent::AddBucketLinkResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                    std::string link_root_dir, uint32_t bucket_id)
      : LinkWork(response->mutable_result(), counter, env,
                 {"Failed to reference master mgr.", "Failed to reference master mgr before add bucketlink.",
                  "Failed to add bucket link."}),
        link_root_dir_(std::move(link_root_dir)),
        bucket_id_(bucket_id) {}

  void AddBucketLink(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { AddBucketLink(ops); }

  const std::string link_root_dir_;
  const uint32_t bucket_id_;
};

}  // namespace s3link
