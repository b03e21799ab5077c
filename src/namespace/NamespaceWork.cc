#include "namespace/NamespaceWork.h"

#include <exception>
#include <stdexcept>

#include "common/toolkit/Log.h"

void NamespaceWork::Process(char*, unsigned, char*, unsigned) {
  // The call gets an answer of its own before the failure travels on to the
  // worker, which logs it and goes on.
  const char* what = nullptr;
  try {
    Run();
  } catch (const std::exception& e) {
    what = e.what();
    LOG(GENERAL, ERR, "A work failed with an exception: {}", what);
    Fail("Internal error while processing the request");
    counter_->IncCount();
    throw;
  } catch (...) {
    LOG(GENERAL, ERR, "A work failed with an exception: {}", "unknown exception");
    Fail("Internal error while processing the request");
    counter_->IncCount();
    throw std::runtime_error("unknown exception in a work");
  }
  counter_->IncCount();
}
