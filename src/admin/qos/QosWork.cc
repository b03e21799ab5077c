#include "admin/qos/QosWork.h"

#include <exception>
#include <stdexcept>

#include "common/toolkit/Log.h"

void QosWork::Process(char*, unsigned, char*, unsigned) {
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

void QosWork::FailWithException(const char* what) {
  LOG(GENERAL, ERR, "A work failed with an exception: {}", what);
  Answer(LormErr_InternalError, kExceptionText);
  counter_->IncCount();
}
