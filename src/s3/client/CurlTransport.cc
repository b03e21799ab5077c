#include "s3/client/CurlTransport.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "s3/client/Api.h"

namespace aws {

namespace {

// Response headers beyond this are refused; libcurl bounds each single line
// itself, but not how many lines a peer sends.
constexpr size_t kMaxHeaderBytes = 256 << 10;

struct Collector {
  HttpResponse* response;
  size_t max_body;
  const ResponseSink* sink;
  // The status of the last status line: a 1xx answer is followed by the
  // real one.
  long status = 0;
  size_t header_bytes = 0;
  bool headers_overflow = false;
  bool sink_failed = false;
  S3Error sink_error;
};

bool Success(long status) { return status >= 200 && status < 300; }

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  size_t bytes = size * count;
  HttpResponse& response = *collector->response;
  if (collector->sink && Success(collector->status)) {
    // Written where it lands, straight from libcurl's buffer: gathering the
    // pieces into larger writes would copy every byte once more, which
    // costs more than the write calls it saves.
    if (!collector->sink->Write(response.sink_bytes, data, bytes, collector->sink_error)) {
      collector->sink_failed = true;
      return 0;
    }
    response.sink_bytes += bytes;
    return bytes;
  }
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

// "HTTP/1.1 200 OK" -> 200; 0 when the line holds no status.
long StatusOfLine(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view digits = line.substr(space + 1, 3);
  long status = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  return error == std::errc() && end == digits.data() + digits.size() ? status : 0;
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
    collector->status = StatusOfLine(line);
    return bytes;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string name(Trim(line.substr(0, colon)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  headers.emplace_back(std::move(name), std::string(Trim(line.substr(colon + 1))));
  return bytes;
}

struct BodySource {
  RequestBody::Reader reader;
  bool failed = false;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<BodySource*>(user);
  long long got = source->reader.Read(buffer, size * count);
  if (got < 0) {
    source->failed = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

// libcurl rewinds the body when it sends the request again on a fresh
// connection (a kept connection the peer had closed).
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<BodySource*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return source->reader.Seek(static_cast<uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Watches the cancel flags and reports the body bytes sent. libcurl calls
// it many times a second while data moves and about once a second while it
// waits (for a connection, or for a peer that sends nothing).
struct Progress {
  const CancelFlag* stop;
  const RequestControl* control;
  curl_off_t reported = 0;
  bool cancelled = false;
};

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* progress = static_cast<Progress*>(user);
  if (IsCancelled(progress->stop, progress->control)) {
    progress->cancelled = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  if (progress->control && progress->control->on_sent && sent > progress->reported) {
    progress->reported = sent;
    progress->control->on_sent(static_cast<uint64_t>(sent));
  }
  return 0;
}

bool SafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class HeaderList {
 public:
  bool Append(const std::string& line) {
    // Appending returns the list's head, which is the old head once there is one.
    curl_slist* head = curl_slist_append(list_.get(), line.c_str());
    if (!head) return false;
    if (!list_) list_.reset(head);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// A write to a connection its peer has closed raises SIGPIPE, whose default
// ends the process. libcurl sends on plain sockets with MSG_NOSIGNAL, but
// TLS writes may go through plain write(). The signal is blocked in the
// calling thread for the transfer, and one raised meanwhile is taken before
// the old mask returns.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was blocked and pending before is not ours to take.
    take_ = !sigismember(&old_mask_, SIGPIPE) && !sigismember(&pending, SIGPIPE);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    if (take_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      timespec no_wait{};
      sigtimedwait(&sigpipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t sigpipe_;
  sigset_t old_mask_;
  bool take_ = false;
};

S3Error Network(std::string name, std::string message) {
  return S3Error(S3Errors::kNetworkConnection, 0, std::move(name), std::move(message), true);
}

S3Error NoAnswer(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail[0] != '\0') message += std::string(": ") + detail;
  return Network(code == CURLE_OPERATION_TIMEDOUT ? "RequestTimeout" : "NetworkConnection", std::move(message));
}

S3Error IncompleteAnswer(const std::string& detail) {
  return Network("IncompleteBody", "The answer's body ended before its Content-Length: " + detail);
}

bool SendsBody(HttpMethod method) { return method == HttpMethod::kPut || method == HttpMethod::kPost; }

}  // namespace

CurlTransport::CurlTransport(const ClientConfiguration& config)
    : config_(config), max_idle_handles_(config.max_connections > 0 ? config.max_connections : 1) {}

CurlTransport::~CurlTransport() {
  for (void* handle : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* CurlTransport::TakeHandle() const {
  {
    ScopedLock lock(mutex_);
    if (!idle_handles_.empty()) {
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlTransport::ReturnHandle(void* handle) const {
  // The handle must not keep pointers into the finished call's frame; the
  // reset keeps its connections.
  curl_easy_reset(static_cast<CURL*>(handle));
  {
    ScopedLock lock(mutex_);
    if (idle_handles_.size() < max_idle_handles_) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Outcome<HttpResponse> CurlTransport::Perform(const HttpRequest& request) const {
  std::string why;
  if (!EnsureCurlReady(why)) return Network("NetworkConnection", "libcurl could not start: " + why);

  HeaderList header_list;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!SafeHeaderText(name) || !SafeHeaderText(value) || name.empty() || name.find(':') != std::string::npos)
      return S3Error(S3Errors::kInvalidParameterValue, 0, "InvalidHeader",
                     "A request header holds a line break, a NUL or a bad name", false);
    has_content_type = has_content_type || strcasecmp(name.c_str(), "content-type") == 0;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!header_list.Append(value.empty() ? name + ";" : name + ": " + value))
      return Network("NetworkConnection", "Out of memory for request headers");
  }
  const bool sends_body = SendsBody(request.method);
  // "Name:" without a value removes a header libcurl would add.
  if (sends_body && !header_list.Append("Expect:"))
    return Network("NetworkConnection", "Out of memory for request headers");
  if (request.method == HttpMethod::kPost && !has_content_type && !header_list.Append("Content-Type:"))
    return Network("NetworkConnection", "Out of memory for request headers");

  BodySource source;
  if (sends_body) {
    Outcome<RequestBody::Reader> opened = RequestBody::Reader::Open(request.body);
    if (!opened.IsSuccess()) return opened.GetError();
    source.reader = std::move(opened.GetResult());
  }

  if (IsCancelled(config_.stop.get(), request.control)) return RequestCancelledError();

  SigpipeBlock no_sigpipe;
  // A handle comes new or reset by ReturnHandle.
  CURL* curl = static_cast<CURL*>(TakeHandle());
  if (!curl) return Network("NetworkConnection", "libcurl could not make a handle");

  HttpResponse response;
  Collector collector{&response, request.max_response_body, request.sink};
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string url = request.Url();
  long stall_seconds = config_.request_timeout_ms <= 0 ? 0 : (config_.request_timeout_ms + 999) / 1000;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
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
  const curl_off_t body_size = static_cast<curl_off_t>(request.body.Size());
  switch (request.method) {
    case HttpMethod::kHead:
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::kGet:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::kPut:
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, body_size);
      break;
    case HttpMethod::kPost:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      break;
    case HttpMethod::kDelete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  Progress progress{config_.stop.get(), request.control};
  if (progress.stop || progress.control) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  }
  if (sends_body) {
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &source);
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t first_byte_us = 0;
  curl_off_t total_us = 0;
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total_us);
  ReturnHandle(curl);

  if (progress.cancelled) return RequestCancelledError();
  if (collector.headers_overflow)
    return Network("NetworkConnection",
                   "The answer's headers exceed " + std::to_string(kMaxHeaderBytes) + " bytes");
  if (source.failed) return source.reader.error();
  if (collector.sink_failed) return collector.sink_error;
  // A body cut at its bound still leaves a complete status and headers.
  if (code == CURLE_WRITE_ERROR && response.body_truncated && status != 0) code = CURLE_OK;
  if (code != CURLE_OK) {
    // Headers arrived, then the connection ended inside the body.
    if (collector.status != 0 && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR))
      return IncompleteAnswer(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    return NoAnswer(code, error_text);
  }
  response.status = status;
  response.first_byte_us = static_cast<int64_t>(first_byte_us);
  response.total_us = static_cast<int64_t>(total_us);
  if (request.sink && Success(status) && request.method != HttpMethod::kHead) {
    const std::string* length = response.Header("content-length");
    uint64_t expected = 0;
    if (length && std::from_chars(length->data(), length->data() + length->size(), expected).ec == std::errc() &&
        expected != response.sink_bytes)
      return IncompleteAnswer(std::to_string(response.sink_bytes) + " of " + *length + " bytes");
  }
  return response;
}

}  // namespace aws
