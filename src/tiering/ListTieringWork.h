// ListTieringWork: lists tiering configurations, or their per-level file
// counts.
//
// Without show_level it answers the configurations the master management
// node lists for the request's id (0: every one), one TieringInfo each, the
// policy text only when show_policy asks for it.
//
// With show_level it asks every metadata node that is the master of a
// metadata mirror group (no one else holds the counts that matter) for the
// file counts of the id's levels and adds them up per (tiering id, file
// size): one TieringLevelInfo per level the local counts hold, with the S3
// count of the same level beside it. The metadata nodes and groups are
// fetched from the master management node. A failed fetch or a metadata
// node that cannot be reached starts another pass one second later (on the
// environment's clock) that asks only the nodes that have not answered yet;
// kMaxRetries failures in all, over the whole request, end it. A node that
// answers with a non-zero result adds nothing and counts as answered.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it answers in the response and counts the counter (the
// call answers OK). The passes hold the worker for their sleeps.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "admin/AdminWork.h"
#include "common/toolkit/LogSite.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/s3/records/TieringStatRecords.h"
#include "proto/tiering.pb.h"

class Node;

class ListTieringWork : public AdminWork {
 public:
  // Failures of the statistics step that start another pass; the next one
  // ends the request.
  static constexpr int kMaxRetries = 60;

  struct Fields {
    uint32_t tiering_id = 0;
    bool show_policy = false;
    bool show_level = false;
  };

  ListTieringWork(PaskAgent::ListTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                  Fields fields)
      : AdminWork(response->mutable_result(), counter), env_(env), response_(response), fields_(fields) {}

  // Adds each entry of `from` into the entries of `into` with the same
  // tiering id and file size, or appends a copy when none has them.
  static void SumTieringFileStatistic(std::list<TieringFileStatisticCfg>& into,
                                      const std::list<TieringFileStatisticCfg>& from);

 private:
  void Run() override;
  void ClearPartialAnswer() override;

  void SetListTieringResponse(const std::list<S3TieringCfg>& cfgs);
  // False with the failure in the ResMes; what was added so far stays.
  bool ListTieringFileStatistic(std::list<TieringFileStatisticCfg>& local, std::list<TieringFileStatisticCfg>& s3);
  // True when `node` answered (its counts, if any, added); false when the
  // exchange failed, with the retry flag set while retries are left.
  bool ListTieringFileStatisticFromMds(Node& node, std::list<TieringFileStatisticCfg>& local,
                                       std::list<TieringFileStatisticCfg>& s3);
  void SetTieringShowLevelResponse(const std::list<TieringFileStatisticCfg>& local,
                                   const std::list<TieringFileStatisticCfg>& s3);
  // Counts one failure; true (with the retry flag set) when another pass
  // may follow.
  bool RetryAfterFailure();
  // Logs `log` at WARN on the s3 topic as the line of `site` (the caller)
  // and answers `text` with `code`.
  void Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  const WorkEnv& env_;
  PaskAgent::ListTieringResponse* const response_;
  const Fields fields_;
  S3TieringCfg cfg_;
  // Failures of the statistics step so far, and whether the current pass
  // asks for another one.
  int retry_count_ = 0;
  bool retry_ = false;
  // Metadata nodes that have answered, across passes.
  std::set<uint32_t> answered_;
};
