// ListProjectQuotaWork: reports the project quotas the master management
// server holds -- all of them, those at and below a path, or the one quota
// of a path -- from one ListProjectQuotaInfoMsg, as ProjectQuotaInfo
// entries of the caller's answer. Nothing is changed anywhere, and the
// exchange is not repeated: a lost one answers RpcSendFailed.
//
// The answer goes to the caller's code and text, the entries to the
// caller's response; the counter is incremented exactly once when Process
// leaves, after every other effect.
//
// Threading: Process runs on one worker thread while the caller waits; it
// touches nothing that other threads share.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/threading/CountedWork.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "net/messages/quota/ProjectQuotaData.h"
#include "nodes/Node.h"
#include "proto/projectquota.pb.h"
#include "quota/ProjectQuotaInfoConfig.h"

class ListProjectQuotaWork : public CountedWork {
 public:
  // The path as the listing compares it: "/" first and last, runs of "/"
  // kept; the empty path stays empty.
  static std::string ListForm(const std::string& path);

  // `response`, `result`, `err` and `counter` belong to the waiting caller
  // and outlive the work. `path` as the request has it (or its list form).
  ListProjectQuotaWork(const WorkEnv& env, PaskAgent::ListProjectQuotaResponse* response, std::string* result,
                       LormErr* err, SynchronizedCounter* counter, std::string path, bool prefix);

  // Sets query_type, the path, the entry id and its parts; false with the
  // text set.
  bool CheckListProjectQuotaConfig();
  // The exchange and the answer; sets the code and the text.
  bool ListProjectQuotaInfo(Node& master);
  // One answer entry per record, in order.
  void ParseProjectQuotaData(const std::list<ProjectQuotaData>& records);

  const ProjectQuotaInfoConfig& config() const { return config_; }

 private:
  void Run() override;
  void AnswerException() override;
  void SetAnswer(LormErr err, std::string text);

  const WorkEnv env_;
  const std::string request_path_;
  const bool prefix_;
  ProjectQuotaInfoConfig config_;
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  uint32_t query_type = 1;

  PaskAgent::ListProjectQuotaResponse* const response_;
  std::string* const result_;
  LormErr* const err_;
};
