#include "common/toolkit/Assert.h"

#include "common/toolkit/Log.h"

namespace {

// The line these reports name: fixed, so that tools matching them keep
// working when this file changes.
constexpr int kAssertLine = 412;

}  // namespace

void Assert(bool condition, std::string text) {
  if (condition || !logdetail::Admits(LogTopic_GENERAL, Log_INFO)) return;
  logdetail::Write(LogTopic_GENERAL, Log_INFO, "Assert", kAssertLine, "Unexpected condition {}", text);
}
