#include "s3/client/CurlTransport.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string>

namespace aws {

namespace {

// Response headers beyond this are refused; libcurl bounds each single line
// itself, but not how many lines a peer sends.
constexpr size_t kMaxHeaderBytes = 256 << 10;

bool GlobalInit(std::string& why) {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) why = curl_easy_strerror(code);
  return code == CURLE_OK;
}

struct Collector {
  HttpResponse* response;
  size_t max_body;
  size_t header_bytes = 0;
  bool headers_overflow = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  size_t bytes = size * count;
  HttpResponse& response = *collector->response;
  if (response.body.size() + bytes > collector->max_body) {
    response.body.append(data, collector->max_body - response.body.size());
    response.body_truncated = true;
    return 0;  // ends the transfer: the rest is not wanted
  }
  response.body.append(data, bytes);
  return bytes;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  size_t bytes = size * count;
  collector->header_bytes += bytes;
  if (collector->header_bytes > kMaxHeaderBytes) {
    collector->headers_overflow = true;
    return 0;
  }
  std::string_view line(data, bytes);
  HttpHeaders& headers = collector->response->headers;
  // A status line opens the headers of a new answer (after a 100 Continue,
  // say); only the last answer's headers are kept.
  if (line.substr(0, 5) == "HTTP/") {
    headers.clear();
    return bytes;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string name(Trim(line.substr(0, colon)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  headers.emplace_back(std::move(name), std::string(Trim(line.substr(colon + 1))));
  return bytes;
}

bool SafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

S3Error NoAnswer(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail[0] != '\0') message += std::string(": ") + detail;
  const char* name = code == CURLE_OPERATION_TIMEDOUT ? "RequestTimeout" : "NetworkConnection";
  return S3Error(0, name, std::move(message), true);
}

}  // namespace

CurlTransport::CurlTransport(const ClientConfiguration& config)
    : config_(config), max_idle_handles_(config.max_connections > 0 ? config.max_connections : 1) {}

CurlTransport::~CurlTransport() {
  for (void* handle : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* CurlTransport::TakeHandle() const {
  {
    std::lock_guard lock(mutex_);
    if (!idle_handles_.empty()) {
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlTransport::ReturnHandle(void* handle) const {
  {
    std::lock_guard lock(mutex_);
    if (idle_handles_.size() < max_idle_handles_) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Outcome<HttpResponse> CurlTransport::Perform(const HttpRequest& request) const {
  std::string why;
  if (!GlobalInit(why)) return S3Error(0, "NetworkConnection", "libcurl could not start: " + why, true);

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    if (!SafeHeaderText(name) || !SafeHeaderText(value) || name.find(':') != std::string::npos)
      return S3Error(0, "InvalidHeader", "A request header holds a line break, a NUL or a bad name", false);
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) return S3Error(0, "NetworkConnection", "Out of memory for request headers", true);
    header_list.release();
    header_list.reset(grown);
  }
  // libcurl adds "Expect: 100-continue" to bodies; S3 answers need no such
  // round trip.
  if (!request.body.empty()) {
    curl_slist* grown = curl_slist_append(header_list.get(), "Expect:");
    if (!grown) return S3Error(0, "NetworkConnection", "Out of memory for request headers", true);
    header_list.release();
    header_list.reset(grown);
  }

  CURL* curl = static_cast<CURL*>(TakeHandle());
  if (!curl) return S3Error(0, "NetworkConnection", "libcurl could not make a handle", true);
  curl_easy_reset(curl);

  HttpResponse response;
  Collector collector{&response, request.max_response_body};
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string url = request.Url();
  long stall_seconds = config_.request_timeout_ms <= 0 ? 0 : (config_.request_timeout_ms + 999) / 1000;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, config_.connect_timeout_ms);
  if (stall_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, config_.verify_ssl ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, config_.verify_ssl ? 2L : 0L);
  if (!config_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  switch (request.method) {
    case HttpMethod::kHead:
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::kGet:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle must not keep pointers into this call's frame.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  ReturnHandle(curl);

  if (collector.headers_overflow)
    return S3Error(0, "NetworkConnection", "The answer's headers exceed " + std::to_string(kMaxHeaderBytes) + " bytes",
                   true);
  // A body cut at its bound still leaves a complete status and headers.
  if (code == CURLE_WRITE_ERROR && response.body_truncated && status != 0) code = CURLE_OK;
  if (code != CURLE_OK) return NoAnswer(code, error_text);
  response.status = status;
  return response;
}

}  // namespace aws
