#include "s3/client/Api.h"

#include <atomic>
#include <mutex>

#include <curl/curl.h>

#include "common/threading/Mutex.h"

namespace aws {

namespace {

Mutex api_mutex;
// Written under api_mutex; read by every request.
std::atomic<bool> api_started{false};

}  // namespace

void InitAPI(const SDKOptions&) {
  ScopedLock lock(api_mutex);
  if (api_started) return;
  // libcurl counts its global set-ups; each one is paired with a clean-up.
  api_started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void ShutdownAPI(const SDKOptions&) {
  ScopedLock lock(api_mutex);
  if (!api_started) return;
  curl_global_cleanup();
  api_started = false;
}

bool IsAPIStarted() {
  return api_started;
}

bool EnsureCurlReady(std::string& why) {
  if (api_started) return true;
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // Done once for the process and never undone: a caller that skipped
  // InitAPI has no ShutdownAPI either.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) why = curl_easy_strerror(code);
  return code == CURLE_OK;
}

}  // namespace aws
