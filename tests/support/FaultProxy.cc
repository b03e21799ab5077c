/*
 * Relays HTTP requests from loopback clients to one upstream port and, where a queued fault
 * matches, replaces, delays, edits or cuts the answer. Accept runs in a thread of its own and
 * gives each client connection a thread in Serve, which reads a head, classifies it, takes a fault
 * and answers itself or calls Forward. Forward opens a new upstream connection for each request.
 * Serve brackets a classified request with Enter and Leave, which keep the counters and the
 * record. mutex_ guards faults, counters, record and connection list; stop_ is atomic so that
 * socket loops can poll it without the lock.
 */
#include "support/FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "support/Loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll, in milliseconds. The loops look at the stop flag again after it, so a
// larger value makes the destructor slower.
constexpr int kPollMs = 50;
// Checked only before another read, so a buffer may pass it by one piece: ReadHead with exactly
// 65536 bytes buffered still reads once more and can reach 131072.
constexpr size_t kMaxHead = 64 << 10;
// How long one message (a request or an answer) may take to move.
constexpr auto kIoLimit = std::chrono::seconds(30);
// How long the store may take before its answer begins: a completion joins
// every part first, which on a loaded machine can outlast kIoLimit. As long
// as the tests' clients wait for an answer.
constexpr auto kAnswerLimit = std::chrono::seconds(120);
// How long a kept connection may wait for its next request.
constexpr auto kIdleLimit = std::chrono::seconds(60);
// Bodies the proxy reads whole (to change them, or because the store framed
// them without a length) stay below this.
constexpr size_t kMaxHeldBody = 64 << 20;
// Finished connections count too until Accept has joined them. A client above the limit is
// accepted and closed at once, without an answer.
constexpr size_t kMaxConnections = 256;
constexpr size_t kRelayPiece = 64 << 10;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first line and the headers of a message head (without its final
// empty line).
void ParseHead(const std::string& head, std::string& first_line, Headers& headers) {
  size_t line_end = head.find("\r\n");
  first_line = head.substr(0, line_end);
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    if (end == at) break;
    std::string line = head.substr(at, end - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) headers.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    at = end + 2;
  }
}

// Returns the first match as a pointer into `headers`, so it is valid only while that vector is
// unchanged. `name` must be in lower case.
const std::string* Find(const Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

bool SendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stop) {
  // One deadline covers the whole buffer; progress does not renew it.
  auto deadline = Clock::now() + kIoLimit;
  size_t sent = 0;
  while (sent < size) {
    if (stop || Clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& data, const std::atomic<bool>& stop) {
  return SendAll(fd, data.data(), data.size(), stop);
}

// Closes with a reset instead of an orderly end.
void Reset(int fd) {
  // The descriptor stays open here. The thread started in Accept closes it after Serve returns,
  // and the zero linger time takes effect at that close.
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  shutdown(fd, SHUT_RDWR);
}

// A socket read through a buffer, every wait bounded and ended by `stop`.
class Reader {
 public:
  Reader(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

  // Reads more into the buffer; false on the peer's end, an error, the
  // deadline or the stop.
  bool Fill(Clock::time_point deadline) {
    while (true) {
      if (stop_ || Clock::now() >= deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
      char piece[kRelayPiece];
      ssize_t n = recv(fd_, piece, sizeof piece, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(piece, static_cast<size_t>(n));
      return true;
    }
  }

  // A head up to its empty line (taken out of the buffer); false without one.
  bool ReadHead(std::string& head, Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The last header keeps its own line end, and only the empty line is dropped, because
        // UpstreamHead copies just the lines that end in "\r\n". For "A: b\r\n\r\n", `end` is 4:
        // the head gets 6 bytes and 8 leave the buffer.
        head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        return true;
      }
      if (buffer_.size() > kMaxHead || !Fill(deadline)) return false;
    }
  }

  // Passes `count` bytes on to `out` (-1: dropped), the first `cut` of them
  // at most; false when the peer ends early or `out` fails.
  bool Relay(uint64_t count, int out, uint64_t cut = UINT64_MAX) {
    auto deadline = Clock::now() + kIoLimit;
    uint64_t passed = 0;
    while (passed < count) {
      if (buffer_.empty() && !Fill(deadline)) return false;
      // Never takes more than this body still needs, so the bytes of a following request stay in
      // the buffer for the next ReadHead.
      size_t take = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), count - passed));
      if (out >= 0 && passed < cut) {
        size_t send_now = static_cast<size_t>(std::min<uint64_t>(take, cut - passed));
        if (!SendAll(out, buffer_.data(), send_now, stop_)) return false;
      }
      buffer_.erase(0, take);
      passed += take;
      // Stops at the piece that reaches the cut and leaves the rest unread. With `count` 10000,
      // `cut` 100 and 4096 bytes buffered, 100 bytes are sent, 4096 are consumed and the call
      // returns true.
      if (passed >= cut) return true;
    }
    return true;
  }

  bool ReadExact(uint64_t count, std::string& out) {
    // Refuses an oversized body before reading any of it. Bytes beyond `count` stay buffered,
    // which ReadChunked relies on to find the next size line.
    if (count > kMaxHeldBody) return false;
    auto deadline = Clock::now() + kIoLimit;
    while (buffer_.size() < count)
      if (!Fill(deadline)) return false;
    out = buffer_.substr(0, static_cast<size_t>(count));
    buffer_.erase(0, static_cast<size_t>(count));
    return true;
  }

  bool ReadLine(std::string& line) {
    auto deadline = Clock::now() + kIoLimit;
    while (true) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      if (buffer_.size() > kMaxHead || !Fill(deadline)) return false;
    }
  }

  // A chunked body, its chunks joined.
  bool ReadChunked(std::string& out) {
    while (true) {
      std::string line;
      if (!ReadLine(line)) return false;
      // Sizes are hexadecimal and parsing stops at the first other character, so a chunk extension
      // is ignored: "1a;x=y" gives 26.
      uint64_t size = std::strtoull(line.c_str(), nullptr, 16);
      if (size == 0) {
        // Trailers up to the empty line.
        while (ReadLine(line) && !line.empty()) {
        }
        return true;
      }
      std::string chunk;
      // The last ReadLine consumes the line end that follows the chunk's data. Without it the next
      // size line would read as empty and pass for the final chunk.
      if (out.size() + size > kMaxHeldBody || !ReadExact(size, chunk) || !ReadLine(line)) return false;
      out += chunk;
    }
  }

  bool ReadToEnd(std::string& out) {
    auto deadline = Clock::now() + kIoLimit;
    while (Fill(deadline))
      if (buffer_.size() > kMaxHeldBody) return false;
    out = std::move(buffer_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    buffer_.clear();
    return !stop_;
  }

 private:
  const int fd_;
  const std::atomic<bool>& stop_;
  // Bytes received but not yet consumed. One recv may bring a head, its body and the start of the
  // next message, so a socket needs one Reader for its whole life; a second one would miss what
  // the first has buffered.
  std::string buffer_;
};

// The request's kind from its method, its target and its Host header.
FaultProxy::Kind Classify(const std::string& method, const std::string& target, const std::string& host) {
  using Kind = FaultProxy::Kind;
  std::string path = target.substr(0, target.find('?'));
  std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
  // Compares whole parameter names, with or without a value, so "uploads" does not match
  // "uploadId=7".
  auto has = [&](const std::string& name) {
    size_t at = 0;
    while (at <= query.size()) {
      size_t end = query.find('&', at);
      std::string pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (pair.substr(0, pair.find('=')) == name) return true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return false;
  };
  std::string name = Lower(host.substr(0, host.rfind(':')));
  // The size check demands at least one character before ".localhost", so the plain name
  // "localhost" counts as path-style.
  bool virtual_host = name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0;
  std::string key;
  if (virtual_host) {
    key = path.size() > 1 ? path.substr(1) : "";
  } else {
    // Path-style: the first segment is the bucket and the rest is the key. "/bucket/a/b" gives
    // "a/b", while "/bucket" and "/bucket/" give an empty key and so a bucket request.
    size_t slash = path.find('/', 1);
    key = slash == std::string::npos ? "" : path.substr(slash + 1);
  }
  if (key.empty()) {
    if (method == "HEAD") return Kind::kHeadBucket;
    if (method == "GET" && !has("uploads") && !has("location")) return Kind::kListObjects;
    return Kind::kOther;
  }
  if (method == "POST" && has("uploads")) return Kind::kCreateUpload;
  // Must come before the plain method tests, or an uploaded part would be classified as kPutObject
  // and an abort as kDeleteObject.
  if (has("uploadId")) {
    if (method == "PUT" && has("partNumber")) return Kind::kUploadPart;
    if (method == "POST") return Kind::kCompleteUpload;
    if (method == "DELETE") return Kind::kAbortUpload;
    return Kind::kOther;
  }
  if (method == "GET") return Kind::kGetObject;
  if (method == "HEAD") return Kind::kHeadObject;
  if (method == "PUT") return Kind::kPutObject;
  if (method == "DELETE") return Kind::kDeleteObject;
  return Kind::kOther;
}

// A HEAD answer announces length 0 and carries no body, since a client does not read one after
// HEAD. An empty `code` likewise gives an empty body.
std::string ErrorAnswer(int status, const std::string& code, bool head_request, bool close) {
  std::string body;
  if (!code.empty())
    body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
           "</Code><Message>Injected by the fault proxy</Message><RequestId>fault-proxy</RequestId></Error>";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Fault\r\nContent-Type: application/xml\r\n";
  out += "Content-Length: " + std::to_string(head_request ? 0 : body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_request) out += body;
  return out;
}

// Returns a connected socket that the caller must close, or -1.
int ConnectUpstream(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A loopback connect is answered at once: accepted or refused.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Holds the request twice: `head` is the text as received, which UpstreamHead forwards, and
// `headers` is the lowered and trimmed form used for decisions. A request without Content-Length
// has `body_length` 0.
struct ParsedRequest {
  std::string method;
  std::string target;
  std::string head;
  Headers headers;
  uint64_t body_length = 0;
  bool close_after = false;
};

// How one request ended: whether the client connection stays, and the
// status the client was answered with (0: none).
struct Outcome {
  // The defaults are the failure result: Forward's `return {}` makes Serve record status 0 and
  // drop the client connection.
  bool keep = false;
  int status = 0;
};

// The upstream request head: the client's, with the connection closed
// after the answer, so the answer's end is the connection's end at worst.
std::string UpstreamHead(const ParsedRequest& request) {
  std::string head;
  // ReadHead leaves a line end after every line, so this search succeeds for a head that came from
  // it.
  size_t line_end = request.head.find("\r\n");
  head = request.head.substr(0, line_end + 2);
  size_t at = line_end + 2;
  while (at < request.head.size()) {
    size_t end = request.head.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = request.head.substr(at, end - at);
    std::string name = Lower(Trim(line.substr(0, line.find(':'))));
    // The line is copied as received, not rebuilt from the parsed form, so the spelling and
    // spacing of the client's headers reach the store unchanged.
    if (name != "connection" && name != "keep-alive") head += line + "\r\n";
    at = end + 2;
  }
  return head + "Connection: close\r\n\r\n";
}

// The answer head for the client: the store's, without its framing and
// connection headers, with `content_length` when set.
std::string ClientHead(const std::string& status_line, const Headers& headers, bool keep_length,
                       const std::string* content_length, bool close) {
  std::string head = status_line + "\r\n";
  for (const auto& [name, value] : headers) {
    if (name == "connection" || name == "keep-alive" || name == "transfer-encoding") continue;
    // Forward sets either `keep_length` or `content_length`, never both, so the client gets at
    // most the store's own length or the size of the held body. For a HEAD request the store's
    // length is kept although no body follows.
    if (name == "content-length" && !keep_length) continue;
    head += name + ": " + value + "\r\n";
  }
  if (content_length) head += "content-length: " + *content_length + "\r\n";
  if (close) head += "Connection: close\r\n";
  return head + "\r\n";
}

// Cuts from the opening tag through the closing one; without both the body is unchanged. In
// "a<NextMarker>k</NextMarker>b", `begin` is 1 and `end` is 14, so 26 bytes go and "ab" remains.
std::string StripNextMarker(std::string body) {
  size_t begin = body.find("<NextMarker>");
  size_t end = body.find("</NextMarker>");
  if (begin != std::string::npos && end != std::string::npos && end > begin)
    body.erase(begin, end + std::strlen("</NextMarker>") - begin);
  return body;
}

// Sends the request upstream, reads the answer's head, then either holds the whole body in memory
// or streams it by length. The outcome tells Serve whether it may read another request from this
// client.
Outcome Forward(Reader& client, int client_fd, const ParsedRequest& request, const FaultProxy::Fault* fault,
                int upstream_port, const std::atomic<bool>& stop,
                const std::function<bool(std::chrono::milliseconds)>& wait) {
  using Action = FaultProxy::Action;
  int upstream_fd = ConnectUpstream(upstream_port);
  if (upstream_fd < 0) {
    // The body is drained first so that the client can finish sending before it gets the 502.
    client.Relay(request.body_length, -1);
    bool sent = SendAll(client_fd, ErrorAnswer(502, "BadGateway", request.method == "HEAD", true), stop);
    return {false, sent ? 502 : 0};
  }
  // Closes the upstream socket on every return path below; Reader does not own its descriptor.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{upstream_fd};

  if (!SendAll(upstream_fd, UpstreamHead(request), stop) || !client.Relay(request.body_length, upstream_fd))
    return {};
  Reader upstream(upstream_fd, stop);
  std::string head;
  std::string status_line;
  Headers headers;
  // Interim answers (100 Continue) are followed by the real one.
  do {
    // ParseHead appends, so headers of an interim answer would otherwise mix with the final ones.
    // In "HTTP/1.1 100 Continue" the character at index 9 is the first digit of the status, and a
    // '1' there means another head follows.
    headers.clear();
    if (!upstream.ReadHead(head, kAnswerLimit)) return {};
    ParseHead(head, status_line, headers);
  } while (status_line.size() > 9 && status_line[9] == '1');
  // For a status line shorter than 9 characters the offset lands on the terminating null, and the
  // status becomes 0.
  int status = std::atoi(status_line.c_str() + std::min<size_t>(9, status_line.size()));
  // These answers have no body even when they carry a Content-Length; trying to read one would
  // only wait for bytes that do not come.
  bool no_body = request.method == "HEAD" || status == 204 || status == 304;
  const std::string* length_header = Find(headers, "content-length");
  const std::string* encoding = Find(headers, "transfer-encoding");
  bool chunked = encoding && Lower(*encoding).find("chunked") != std::string::npos;
  uint64_t length = length_header ? std::strtoull(length_header->c_str(), nullptr, 10) : 0;

  // Without a fault kDelay is just a neutral value that does not force holding; the steps below
  // also test `fault`.
  Action action = fault ? fault->action : Action::kDelay;
  // A body is held when it has no length to relay by, when its size may change, or when the
  // store's answer must be read whole and discarded before the injected one is sent.
  bool hold = !no_body && (chunked || !length_header || action == Action::kStripNextMarker ||
                           action == Action::kForwardThenAnswer);
  std::string body;
  if (hold) {
    bool read = chunked ? upstream.ReadChunked(body) : length_header ? upstream.ReadExact(length, body)
                                                                     : upstream.ReadToEnd(body);
    if (!read) return {};
  }
  if (fault && action == Action::kForwardThenAnswer) {
    bool sent = SendAll(client_fd, ErrorAnswer(fault->status, fault->code, request.method == "HEAD",
                                               request.close_after),
                        stop);
    return {sent && !request.close_after, sent ? fault->status : 0};
  }
  // The wait fails only when the proxy stops, and then the client gets no answer.
  if (fault && action == Action::kDelay && !wait(fault->delay)) return {};
  if (fault && action == Action::kStripNextMarker) body = StripNextMarker(std::move(body));

  const bool close_after = request.close_after;
  std::string held_length = std::to_string(body.size());
  std::string out_head = ClientHead(status_line, headers, !hold, hold ? &held_length : nullptr, close_after);
  // The head still announces the full length, so the client sees the body break off: with length
  // 1000 and `body_bytes` 100, it is promised 1000 bytes and sent 100. The outcome has status 0
  // even though the head went out.
  if (fault && action == Action::kResetMidBody) {
    bool sent = SendAll(client_fd, out_head, stop);
    if (sent && hold) sent = SendAll(client_fd, body.data(), std::min<uint64_t>(body.size(), fault->body_bytes), stop);
    if (sent && !hold && !no_body) upstream.Relay(length, client_fd, fault->body_bytes);
    Reset(client_fd);
    return {false, 0};
  }
  if (!SendAll(client_fd, out_head, stop)) return {};
  bool sent = true;
  if (hold) {
    sent = SendAll(client_fd, body, stop);
  } else if (!no_body) {
    sent = upstream.Relay(length, client_fd);
  }
  // After a body that broke off, the client still expects the missing bytes, so the connection
  // cannot carry another answer.
  return {sent && !close_after, sent ? status : 0};
}

}  // namespace

// One client connection, owned by connections_ and allocated on its own so that its thread's raw
// pointer stays valid while the list changes.
struct FaultProxy::Connection {
  int fd = -1;
  // Set as the thread's last step, so Accept's join under the mutex returns promptly.
  std::atomic<bool> done{false};
  std::thread thread;
};

// An absent header and an empty one both give ""; Has tells them apart.
std::string FaultProxy::Seen::Header(const std::string& name) const {
  const std::string* value = Find(headers, name);
  return value ? *value : "";
}

bool FaultProxy::Seen::Has(const std::string& name) const { return Find(headers, name) != nullptr; }

FaultProxy::FaultProxy(int upstream_port) : upstream_port_(upstream_port) {
  listen_fd_ = ListenOnLoopback(64, &port_);
  if (listen_fd_ < 0) throw std::runtime_error("FaultProxy: cannot listen on loopback");
  // Started last, because Accept uses the listening socket at once.
  acceptor_ = std::thread([this] { Accept(); });
}

FaultProxy::~FaultProxy() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise Wait could test it, miss the
    // change and go to sleep after the notification had passed.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  // Accept alone changes connections_, so once it is joined the list can be walked without the
  // lock. The listening socket is closed later still, since Accept polls it.
  acceptor_.join();
  // Every connection thread polls the stop flag; none outlives its poll.
  for (auto& connection : connections_) connection->thread.join();
  close(listen_fd_);
}

void FaultProxy::Add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultProxy::ClearFaults() {
  std::lock_guard lock(mutex_);
  // Does not touch a fault that a request has already taken, because TakeFault hands out a copy.
  faults_.clear();
}

size_t FaultProxy::Count(Kind kind) const {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(kind);
  return found == counts_.end() ? 0 : found->second;
}

size_t FaultProxy::InFlight(Kind kind) const {
  std::lock_guard lock(mutex_);
  auto found = in_flight_.find(kind);
  return found == in_flight_.end() ? 0 : found->second;
}

size_t FaultProxy::MaxInFlight(Kind kind) const {
  std::lock_guard lock(mutex_);
  auto found = max_in_flight_.find(kind);
  return found == max_in_flight_.end() ? 0 : found->second;
}

std::vector<FaultProxy::Seen> FaultProxy::Requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FaultProxy::ResetCounts() {
  std::lock_guard lock(mutex_);
  counts_.clear();
  // Requests still in flight go on, so the maximum restarts from their current number. Clearing
  // in_flight_ as well would make their Leave decrement zero and wrap round.
  max_in_flight_ = in_flight_;
  seen_.clear();
}

// A request uses up one skip of each matching fault it passes on the way. With `skip` 2 and
// `times` 1, the third matching request gets the fault and the fourth does not. A fault with
// `times` 0 stays listed but is spent, and a negative `times` is never decremented.
std::unique_ptr<FaultProxy::Fault> FaultProxy::TakeFault(Kind kind) {
  std::lock_guard lock(mutex_);
  for (Fault& fault : faults_) {
    if (fault.kind != Kind::kAny && fault.kind != kind) continue;
    if (fault.times == 0) continue;
    if (fault.skip > 0) {
      fault.skip--;
      continue;
    }
    if (fault.times > 0) fault.times--;
    return std::make_unique<Fault>(fault);
  }
  return nullptr;
}

void FaultProxy::Enter(Kind kind) {
  std::lock_guard lock(mutex_);
  // kAny holds the totals: an uploaded part raises both kAny and kUploadPart. The break keeps a
  // request of kind kAny from being counted twice; Leave mirrors this.
  for (Kind counted : {Kind::kAny, kind}) {
    counts_[counted]++;
    size_t now = ++in_flight_[counted];
    max_in_flight_[counted] = std::max(max_in_flight_[counted], now);
    if (kind == Kind::kAny) break;
  }
}

void FaultProxy::Leave(Seen seen) {
  {
    // The decrement and the record share one lock, so whoever sees the request in seen_ also sees
    // it gone from in_flight_.
    std::lock_guard lock(mutex_);
    for (Kind counted : {Kind::kAny, seen.kind}) {
      in_flight_[counted]--;
      if (seen.kind == Kind::kAny) break;
    }
    seen_.push_back(std::move(seen));
  }
  recorded_.notify_all();
}

bool FaultProxy::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The count is relative to the last ResetCounts, which empties seen_.
  return recorded_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
}

bool FaultProxy::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, true on a stop, hence the negation. The mutex is
  // released while waiting, so other requests go on during a delay.
  return !stopped_.wait_for(lock, delay, [this] { return stop_.load(); });
}

void FaultProxy::Accept() {
  // Writes to a client that has gone raise SIGPIPE; MSG_NOSIGNAL covers
  // sends, this covers the rest in the proxy's threads, which inherit it.
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      // Joins finished threads before their entries are destroyed, since destroying a joinable
      // std::thread ends the program.
      connections_.remove_if([](const std::unique_ptr<Connection>& connection) {
        if (!connection->done) return false;
        connection->thread.join();
        return true;
      });
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    // Serve does not close the socket; this thread does, before it sets `done`, after which Accept
    // may destroy the entry.
    connection->thread = std::thread([this, raw] {
      Serve(*raw);
      close(raw->fd);
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
}

void FaultProxy::Serve(Connection& connection) {
  // Lives outside the loop so that bytes of the next request, received along with this one, are
  // kept.
  Reader client(connection.fd, stop_);
  while (!stop_) {
    ParsedRequest request;
    if (!client.ReadHead(request.head, kIdleLimit)) return;
    std::string request_line;
    ParseHead(request.head, request_line, request.headers);
    size_t first_space = request_line.find(' ');
    // For "GET /b/k HTTP/1.1" the spaces are at 3 and 8, which makes the target "/b/k". A line
    // with fewer than two spaces ends the connection unanswered.
    size_t second_space = first_space == std::string::npos ? first_space : request_line.find(' ', first_space + 1);
    if (second_space == std::string::npos) return;
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    if (const std::string* length = Find(request.headers, "content-length"))
      request.body_length = std::strtoull(length->c_str(), nullptr, 10);
    // Only bodies framed by a length can be relayed. This refusal comes before Enter, so the
    // request is neither counted nor recorded.
    if (Find(request.headers, "transfer-encoding")) {
      SendAll(connection.fd, ErrorAnswer(411, "MissingContentLength", false, true), stop_);
      return;
    }
    const std::string* connection_header = Find(request.headers, "connection");
    request.close_after = connection_header && Lower(*connection_header) == "close";
    const std::string* host = Find(request.headers, "host");
    Kind kind = Classify(request.method, request.target, host ? *host : "");

    Enter(kind);
    Seen seen{request_line, kind, request.headers};
    std::unique_ptr<Fault> fault = TakeFault(kind);
    seen.faulted = fault != nullptr;
    Outcome outcome;
    const bool head_request = request.method == "HEAD";
    // For kDrop the outcome keeps its defaults, so the request is recorded with status 0 and the
    // connection ends.
    if (fault && (fault->action == Action::kAnswer || fault->action == Action::kDrop)) {
      // The request is read whole, as a store would, and goes no further.
      bool read = client.Relay(request.body_length, -1);
      if (read && fault->action == Action::kAnswer &&
          SendAll(connection.fd, ErrorAnswer(fault->status, fault->code, head_request, request.close_after), stop_)) {
        outcome = {!request.close_after, fault->status};
      }
    } else {
      if (fault && fault->before_forward) fault->before_forward();
      outcome = Forward(client, connection.fd, request, fault.get(), upstream_port_, stop_,
                        [this](std::chrono::milliseconds delay) { return Wait(delay); });
    }
    seen.answered = outcome.status;
    // Runs for failed requests too, before the check that may end the connection, so every Enter
    // that gets here is matched by a decrement.
    Leave(std::move(seen));
    if (!outcome.keep) return;
  }
}
