#include "admin/AdminWork.h"

#include <exception>
#include <stdexcept>

#include "common/toolkit/Log.h"

void AdminWork::Process(char*, unsigned, char*, unsigned) {
  // On an exception the caller gets an answer of its own before the failure
  // travels on to the worker, which stops the application; one the worker
  // would not catch travels on as a standard one.
  try {
    Run();
  } catch (const std::exception& e) {
    FailWithException(e.what());
    throw;
  } catch (...) {
    FailWithException("unknown exception");
    throw std::runtime_error("unknown exception in a work");
  }
  counter_->IncCount();
}

void AdminWork::SetResult(LormErr code, const std::string& text) {
  result_->set_error_code(static_cast<uint32_t>(code));
  result_->set_result(text);
}

void AdminWork::Fail(LormErr code, const std::string& text) {
  SetResult(code, text);
  LOG(GENERAL, WARN, "{}", text);
}

void AdminWork::Fail(LormErr code, const std::string& text, const std::string& log) {
  SetResult(code, text);
  LOG(GENERAL, WARN, "{}", log);
}

void AdminWork::FailWithException(const char* what) {
  LOG(GENERAL, ERR, "A work failed with an exception: {}", what);
  ClearPartialAnswer();
  SetResult(LormErr_InternalError, "Internal error while processing the request");
  counter_->IncCount();
}
