/*
 * Runs a work and then counts it; an exception is logged and answered before the count and
 * rethrown after it.
 */
#include "common/threading/CountedWork.h"

#include <exception>
#include <stdexcept>

#include "common/toolkit/Log.h"

void CountedWork::Process(char*, unsigned, char*, unsigned) {
  try {
    Run();
  } catch (const std::exception& e) {
    FailWithException(e.what());
    throw;
  } catch (...) {
    FailWithException("unknown exception");
    throw std::runtime_error("unknown exception in a work");
  }
  // Outside the try block, so an exception from here could not cause a second answer and count.
  counter_->IncCount();
}

void CountedWork::FailWithException(const char* what) {
  LOG(GENERAL, ERR, "A work failed with an exception: {}", what);
  AnswerException();
  counter_->IncCount();
}
