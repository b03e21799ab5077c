// GetQosSlaWork: the measured service level of QoS directories -- their
// current byte, operation and metadata-operation rates -- as the master
// management node gathers them, for one directory or for every one. Built by
// the API's GetQosSla service, run once by a worker of the API request
// queue; it writes the whole answer into the response, its outcome into the
// response's result. A failed exchange is retried one second apart (on the
// environment's clock), at most kMaxAttempts exchanges in all, looking the
// master and the entry up afresh each time; an answer is final.
//
// Threading: as QosWork.
#pragma once

#include <string>

#include "admin/qos/QosWork.h"
#include "proto/getqossla.pb.h"

class GetQosSlaWork : public QosWork {
 public:
  static constexpr int kMaxAttempts = 10;

  // `response` outlives the work; `all_paths` asks for every directory.
  GetQosSlaWork(LormErr* err, SynchronizedCounter* counter, const WorkEnv& env, PaskAgent::GetQosSlaResponse* response,
                bool use_absolute_path, std::string path, bool all_paths);

  // The whole exchange: fills the response's entries and result text and
  // returns the code for its result.
  [[nodiscard]] LormErr GetPerformance();

 private:
  void Run() override;
  void Answer(LormErr code, const std::string& text) override;

  PaskAgent::GetQosSlaResponse* const response_;
  PaskAgent::ResMes* result_ = nullptr;
  const bool use_absolute_path_;
  const std::string path_;
  const bool all_paths_;
};
