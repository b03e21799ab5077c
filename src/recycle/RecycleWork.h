// recycle::RecycleWork: the frame of the works of the Recycle service. The
// service builds each work with the response it fills, the counter it waits
// on and recycle operations of the work's own (a fresh file-system client
// and the context of the moment the call came in), which the work holds
// until it ends, so no later call changes what a running work uses. The
// work writes its code and text into the response's result itself; an
// exception out of Run is answered with InternalError and a fixed text.
//
// IsInRecycleBin: whether a path lies in a bin.
//
// Threading: the response and the counter belong to the waiting call, which
// reads the response only after the count (see CountedWork).
#pragma once

#include <memory>
#include <string>

#include "common/threading/CountedWork.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "proto/response.pb.h"
#include "recycle/RecycleOps.h"

namespace recycle {

class RecycleWork : public CountedWork {
 public:
  // The text an exception out of Run is answered with.
  static constexpr const char* kExceptionText = "Internal error while processing the request";

 protected:
  RecycleWork(SynchronizedCounter* counter, PaskAgent::ResMes* result, std::shared_ptr<RecycleOps> ops)
      : CountedWork(counter), result_(result), ops_(std::move(ops)) {}

  void Answer(LormErr code, const std::string& text) {
    result_->set_error_code(static_cast<uint32_t>(code));
    result_->set_result(text);
  }

  PaskAgent::ResMes* const result_;
  const std::shared_ptr<RecycleOps> ops_;

 private:
  void AnswerException() final { Answer(LormErr_InternalError, kExceptionText); }
};

// True when `path` is the bin's directory or lies below it, compared by
// whole components ("/a/bc/" is not in the bin "/a/b"; the bin "/" holds
// every path). A path with a "." or ".." component is in no bin: it could
// name a place outside the bin while reading as one inside.
bool IsInRecycleBin(const std::string& bin_path, const std::string& path);

}  // namespace recycle
