#include "admin/AclWork.h"

#include <exception>

#include "common/toolkit/Log.h"

namespace {

constexpr const char* kInternalErrorText = "Internal error while processing the request";

}  // namespace

void AclWork::Process(char*, unsigned, char*, unsigned) {
  try {
    Run();
  } catch (...) {
    // The caller gets an answer of its own before the failure travels on to
    // the worker, which stops the application.
    std::string what = "unknown exception";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    LOG(GENERAL, ERR, "A work failed with an exception: {}", what);
    *err_ = LormErr_InternalError;
    *result_ = kInternalErrorText;
    counter_->IncCount();
    throw;
  }
  counter_->IncCount();
}
