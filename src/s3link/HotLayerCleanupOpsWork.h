// HotLayerCleanupOpsWork: a link's hot-layer cleanup: storing its rules (a
// cold time in seconds and the daily times the cleanup runs, "HH:MM"
// entries separated by ',', stored in ascending order) in the link record
// at the master, or asking the master to clean the link now. A cold time
// of 0 with no timer is no rule: storing it clears the rules, and a link
// without rules is not cleaned.
//
// Link id 0, an unknown operation and rules out of range (cold time above
// a year, a malformed entry, more than 24 entries, a cold time without a
// timer or a timer without a cold time) are refused before the master is
// asked anything; nothing is stored until every check passed.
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

class HotLayerCleanupOpsWork : public LinkWork {
 public:
  static constexpr int32_t kUpdateCleanupRules = 0;
  static constexpr int32_t kTriggerCleanup = 1;
  // The longest cold time, in seconds (a year), and the most timer entries.
  static constexpr uint64_t kMaxColdTime = 31536000;
  static constexpr size_t kMaxTimerEntries = 24;

  HotLayerCleanupOpsWork(PaskAgent::HotLayerCleanupOpsResponse* response, SynchronizedCounter* counter,
                         const WorkEnv& env, const PaskAgent::HotLayerCleanupOpsRequest& request);

  void UpdateCleanupRules(BucketLinkOps& ops);
  void TriggerCleanup(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override;
  // The checks of the rules that need no link; true when refused
  // (answered).
  bool RulesRefused();

  const int32_t cleanup_op_;
  const uint32_t link_id_;
  const uint64_t cold_time_;
  const std::string cleanup_timer_;
};

}  // namespace s3link
