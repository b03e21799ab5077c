/*
 * Puts a work's outcome into the response's result record; both Fail forms also log a WARN line
 * under the call site passed in.
 */
#include "admin/AdminWork.h"

#include "common/toolkit/Log.h"

void AdminWork::SetResult(LormErr code, const std::string& text) {
  result_->set_error_code(static_cast<uint32_t>(code));
  result_->set_result(text);
}

void AdminWork::Fail(LormErr code, const std::string& text, LogSite site) {
  SetResult(code, text);
  LOG_AT(site, GENERAL, WARN, "{}", text);
}

void AdminWork::Fail(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  SetResult(code, text);
  LOG_AT(site, GENERAL, WARN, "{}", log);
}

void AdminWork::AnswerException() {
  // The hook runs before the code and text are set, so nothing it drops can touch them.
  ClearPartialAnswer();
  SetResult(LormErr_InternalError, "Internal error while processing the request");
}
