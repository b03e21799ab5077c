#include "s3link/receiver/http_conn.h"

#include <sched.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/toolkit/Log.h"
#include "s3link/receiver/ConnLimits.h"
#include "s3link/receiver/Utils.h"

namespace {

const char* ok_200_title = "OK";
const char* ok_string = "server processed ok.";
const char* error_400_title = "Bad Request";
const char* error_400_form = "Your request has bad syntax or is inherently impossible to staisfy.\n";
const char* error_429_title = "Serverload too heavy";
const char* error_429_form = "There was too many requests, please retry later.\n";
const char* error_500_title = "Internal Error";
const char* error_500_form = "There was an unusual problem serving the request file.\n";

// The leading decimal number of a header value, with its sign; a number
// beyond the int range counts as the nearest end of the range, so that it
// is refused rather than wrapped.
int ParseContentLength(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::atomic<int> http_conn::m_epollfd{-1};
std::atomic<int> http_conn::m_user_count{0};

void http_conn::AllocBuffers() {
  if (buffers_) return;
  buffers_ = std::make_unique_for_overwrite<char[]>(READ_BUFFER_SIZE + WRITE_BUFFER_SIZE);
  m_read_buf = buffers_.get();
  m_write_buf = buffers_.get() + READ_BUFFER_SIZE;
}

void SentAnswers::Add(int sockfd, uint32_t generation) {
  const int64_t now = clock_.Now();
  ScopedLock lock(mutex_);
  entries_.push_back(Entry{sockfd, generation, now});
}

void SentAnswers::Take(std::vector<Entry>& out) {
  out.clear();
  ScopedLock lock(mutex_);
  out.swap(entries_);
}

void http_conn::init(int sockfd, const sockaddr_in6& addr, int TRIGMode, ConnLimits* limits, SentAnswers* sent) {
  AllocBuffers();
  m_sockfd = sockfd;
  m_address = addr;
  m_TRIGMode = TRIGMode;
  limits_ = limits;
  sent_ = sent;
  close_requested_ = false;
  peer_done_ = false;
  generation_.fetch_add(1, std::memory_order_relaxed);
  with_worker_.store(false, std::memory_order_relaxed);
  init();
  addfd(m_epollfd.load(), sockfd, true, m_TRIGMode);
  m_user_count++;
}

void http_conn::ResetState() {
  // Only what was written: the rest of the write buffer is zero still.
  memset(m_write_buf, 0, static_cast<size_t>(std::min(m_write_idx + 1, WRITE_BUFFER_SIZE)));
  m_check_state = CHECK_STATE_REQUESTLINE;
  m_linger = false;
  m_method = GET;
  m_url = m_version = m_host = m_user_agent = m_string = nullptr;
  m_content_length = 0;
  m_read_idx = m_checked_idx = m_start_line = m_write_idx = 0;
  m_request_end = 0;
  bytes_to_send = bytes_have_send = 0;
  m_iv[0] = iovec{};
  m_iv_count = 0;
  close_requested_ = false;
}

void http_conn::init() {
  // The slot's buffers may hold anything here (a slot's first use): both
  // are cleared whole.
  memset(m_write_buf, 0, WRITE_BUFFER_SIZE);
  m_write_idx = 0;
  ResetState();
  memset(m_read_buf, 0, READ_BUFFER_SIZE);
}

void http_conn::ResetKeepingPipelined() {
  const int received = m_read_idx;
  int keep = m_read_idx - m_request_end;
  if (keep < 0) keep = 0;
  if (keep > 0) memmove(m_read_buf, m_read_buf + m_request_end, static_cast<size_t>(keep));
  ResetState();
  // The read buffer is zero past the bytes received: only those are
  // cleared behind the ones kept.
  if (received > keep) memset(m_read_buf + keep, 0, static_cast<size_t>(received - keep));
  m_read_idx = keep;
}

void http_conn::close_conn(bool real_close) {
  if (!real_close || m_sockfd == -1) return;
  LOG(GENERAL, DBG, "close {}\n", m_sockfd);
  int fd = m_sockfd;
  m_sockfd = -1;
  generation_.fetch_add(1, std::memory_order_relaxed);
  with_worker_.store(false, std::memory_order_relaxed);
  m_user_count--;
  if (limits_) limits_->Release(m_address.sin6_addr);
  limits_ = nullptr;
  removefd(m_epollfd.load(), fd);
}

http_conn::ReadResult http_conn::read_once() {
  while (true) {
    // The buffer's last byte stays NUL, the terminator of the text the
    // parser and its log lines read. A full buffer is read on once the
    // requests it holds were answered.
    if (BufferFull()) return ReadResult::kFull;
    size_t room = static_cast<size_t>(READ_BUFFER_SIZE - 1 - m_read_idx);
    ssize_t bytes_read = recv(m_sockfd, m_read_buf + m_read_idx, room, 0);
    if (bytes_read < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::kOpen : ReadResult::kFailed;
    }
    if (bytes_read == 0) {
      peer_done_ = true;
      return ReadResult::kPeerDone;
    }
    m_read_idx += static_cast<int>(bytes_read);
    // A short read took all that was waiting. Whatever comes later (the end
    // of the peer's data too) is reported after the next re-arm, which
    // re-checks the socket, so the receive that would only answer EAGAIN is
    // saved.
    if (static_cast<size_t>(bytes_read) < room) return ReadResult::kOpen;
  }
}

http_conn::LINE_STATUS http_conn::parse_line() {
  // The first CR or LF from the scan index decides, as a byte-by-byte scan
  // would: memchr finds the first LF, then the first CR before it.
  if (m_checked_idx >= m_read_idx) return LINE_OPEN;
  char* const from = m_read_buf + m_checked_idx;
  const auto left = static_cast<size_t>(m_read_idx - m_checked_idx);
  auto* lf = static_cast<char*>(memchr(from, '\n', left));
  const size_t before_lf = lf ? static_cast<size_t>(lf - from) : left;
  if (auto* cr = static_cast<char*>(memchr(from, '\r', before_lf))) {
    m_checked_idx = static_cast<int>(cr - m_read_buf);
    // The last byte received: its LF may come with the next read.
    if (m_checked_idx + 1 == m_read_idx) return LINE_OPEN;
    if (cr + 1 != lf) return LINE_BAD;
    m_read_buf[m_checked_idx++] = '\0';
    m_read_buf[m_checked_idx++] = '\0';
    return LINE_OK;
  }
  if (!lf) {
    m_checked_idx = m_read_idx;
    return LINE_OPEN;
  }
  m_checked_idx = static_cast<int>(lf - m_read_buf);
  // An LF whose CR was the last byte of an earlier read.
  if (m_checked_idx > m_start_line && m_read_buf[m_checked_idx - 1] == '\r') {
    m_read_buf[m_checked_idx - 1] = '\0';
    m_read_buf[m_checked_idx++] = '\0';
    return LINE_OK;
  }
  return LINE_BAD;
}

http_conn::HTTP_CODE http_conn::Reject() {
  m_linger = false;
  return BAD_REQUEST;
}

http_conn::HTTP_CODE http_conn::parse_request_line(char* text) {
  char* url = strpbrk(text, " \t");
  if (!url) return BAD_REQUEST;
  *url++ = '\0';
  if (strcasecmp(text, "GET") == 0) {
    m_method = GET;
  } else if (strcasecmp(text, "POST") == 0) {
    m_method = POST;
  } else {
    return BAD_REQUEST;
  }
  url += strspn(url, " \t");
  char* version = strpbrk(url, " \t");
  if (!version) return BAD_REQUEST;
  *version++ = '\0';
  version += strspn(version, " \t");
  if (strcasecmp(version, "HTTP/1.1") != 0) return BAD_REQUEST;
  if (strncasecmp(url, "http://", 7) == 0) {
    url = strchr(url + 7, '/');
  } else if (strncasecmp(url, "https://", 8) == 0) {
    url = strchr(url + 8, '/');
  }
  if (!url || url[0] != '/') return BAD_REQUEST;
  m_url = url;
  m_version = version;
  m_check_state = CHECK_STATE_HEADER;
  return NO_REQUEST;
}

http_conn::HTTP_CODE http_conn::parse_headers(char* text) {
  if (text[0] == '\0') {
    // The body must fit behind the headers, leaving the buffer's last byte.
    if (m_content_length < 0 || m_content_length > READ_BUFFER_SIZE - 1 - m_checked_idx) return BAD_REQUEST;
    if (m_content_length != 0) {
      m_check_state = CHECK_STATE_CONTENT;
      return NO_REQUEST;
    }
    m_request_end = m_checked_idx;
    return GET_REQUEST;
  }
  // A name is compared only with a line that starts with its letter (in
  // either case): most lines are then compared with one name at the most.
  const char first = static_cast<char>(text[0] | 0x20);
  if (first == 'c' && strncasecmp(text, "Connection:", 11) == 0) {
    text += 11;
    text += strspn(text, " \t");
    if (strcasecmp(text, "keep-alive") == 0) m_linger = true;
    LOG(GENERAL, DBG, "header get linger={}", m_linger);
  } else if (first == 'c' && strncasecmp(text, "Content-length:", 15) == 0) {
    text += 15;
    text += strspn(text, " \t");
    m_content_length = ParseContentLength(text);
    LOG(GENERAL, DBG, "header get content_length={}", m_content_length);
  } else if (first == 'h' && strncasecmp(text, "Host:", 5) == 0) {
    text += 5;
    text += strspn(text, " \t");
    m_host = text;
    LOG(GENERAL, DBG, "header get host={}", m_host);
  } else if (first == 'u' && strncasecmp(text, "User-Agent:", 11) == 0) {
    text += 11;
    text += strspn(text, " \t");
    m_user_agent = text;
    LOG(GENERAL, DBG, "header get user_agent={}", m_user_agent);
  } else {
    LOG(GENERAL, DBG, "oop! unknow header={}", text);
  }
  return NO_REQUEST;
}

http_conn::HTTP_CODE http_conn::parse_content() {
  // Counted in bytes from the body's start: the body is not scanned for
  // line ends, so NUL bytes and CR LF pairs in it are just bytes.
  if (m_read_idx - m_start_line < m_content_length) return NO_REQUEST;
  m_string = m_read_buf + m_start_line;
  m_request_end = m_start_line + m_content_length;
  LOG(GENERAL, DBG, "get content ok. sockfd={}, text={}", m_sockfd, Body());
  return POST_REQUEST;
}

http_conn::HTTP_CODE http_conn::process_read() {
  LOG(GENERAL, DBG, "m_sockfd={}, m_check_state={}, read_buf={}\n", m_sockfd, static_cast<int>(m_check_state),
      std::string_view(m_read_buf));
  if (m_check_state == CHECK_STATE_CONTENT) return parse_content();
  LINE_STATUS line_status = LINE_OK;
  while ((line_status = parse_line()) == LINE_OK) {
    char* text = m_read_buf + m_start_line;
    m_start_line = m_checked_idx;
    switch (m_check_state) {
      case CHECK_STATE_REQUESTLINE:
        if (parse_request_line(text) == BAD_REQUEST) return Reject();
        break;
      case CHECK_STATE_HEADER: {
        HTTP_CODE ret = parse_headers(text);
        if (ret == BAD_REQUEST) return Reject();
        if (ret == GET_REQUEST) return GET_REQUEST;
        if (m_check_state == CHECK_STATE_CONTENT) return parse_content();
        break;
      }
      default:
        return INTERNAL_ERROR;
    }
  }
  // A line end other than CR LF: nothing after it can be read as intended.
  if (line_status == LINE_BAD) return Reject();
  return NO_REQUEST;
}

bool http_conn::add_response(const char* format, ...) {
  if (m_write_idx >= WRITE_BUFFER_SIZE) return false;
  va_list arg_list;
  va_start(arg_list, format);
  int len = vsnprintf(m_write_buf + m_write_idx, static_cast<size_t>(WRITE_BUFFER_SIZE - 1 - m_write_idx), format,
                      arg_list);
  va_end(arg_list);
  if (len < 0 || len >= (WRITE_BUFFER_SIZE - 1 - m_write_idx)) return false;
  m_write_idx += len;
  return true;
}

bool http_conn::add_status_line(int status, const char* title) {
  return add_response("%s %d %s\r\n", "HTTP/1.1", status, title);
}

bool http_conn::add_headers(int content_len) {
  return add_content_length(content_len) && add_linger() && add_blank_line();
}

bool http_conn::add_content_length(int content_len) { return add_response("Content-Length:%d\r\n", content_len); }

bool http_conn::add_content_type() { return add_response("Content-Type:%s\r\n", "text/html"); }

bool http_conn::add_linger() { return add_response("Connection:%s\r\n", m_linger ? "keep-alive" : "close"); }

bool http_conn::add_blank_line() { return add_response("%s", "\r\n"); }

bool http_conn::add_content(const char* content) { return add_response("%s", content); }

bool http_conn::ComposeAnswer(HTTP_CODE code) {
  const char* title = nullptr;
  const char* form = nullptr;
  int status = 0;
  switch (code) {
    case EVENTS_PROCESSED:
    case GET_REQUEST:
    case POST_REQUEST:
      status = 200, title = ok_200_title, form = ok_string;
      break;
    case BAD_REQUEST:
      status = 400, title = error_400_title, form = error_400_form;
      break;
    case TRY_AGAIN:
      status = 429, title = error_429_title, form = error_429_form;
      break;
    case INTERNAL_ERROR:
      status = 500, title = error_500_title, form = error_500_form;
      break;
    default:
      return false;
  }
  m_write_idx = 0;
  add_status_line(status, title);
  add_headers(static_cast<int>(strlen(form)));
  return add_content(form);
}

const std::string* http_conn::ComposedAnswer(HTTP_CODE code, bool keep_alive) {
  // By code, then by the keep-alive flag: every answer there is, composed
  // once. A code whose answer does not compose has none (null).
  static constexpr HTTP_CODE kCodes[] = {EVENTS_PROCESSED, BAD_REQUEST, TRY_AGAIN, INTERNAL_ERROR};
  struct Composed {
    std::string text;
    bool composed = false;
  };
  static const std::vector<Composed> table = [] {
    std::vector<Composed> out;
    for (HTTP_CODE each : kCodes) {
      for (bool linger : {false, true}) {
        http_conn spare;
        spare.AllocBuffers();
        spare.ResetState();
        spare.m_linger = linger;
        Composed answer;
        answer.composed = spare.ComposeAnswer(each);
        if (answer.composed) answer.text.assign(spare.m_write_buf, static_cast<size_t>(spare.m_write_idx));
        out.push_back(std::move(answer));
      }
    }
    return out;
  }();
  size_t at = 0;
  switch (code) {
    case EVENTS_PROCESSED:
    case GET_REQUEST:
    case POST_REQUEST:
      at = 0;
      break;
    case BAD_REQUEST:
      at = 1;
      break;
    case TRY_AGAIN:
      at = 2;
      break;
    case INTERNAL_ERROR:
      at = 3;
      break;
    default:
      return nullptr;
  }
  const Composed& answer = table[2 * at + (keep_alive ? 1 : 0)];
  return answer.composed ? &answer.text : nullptr;
}

bool http_conn::process_write(HTTP_CODE code) {
  // The answers are constant texts: copied as composed once, not composed
  // again piece by piece for every request.
  const std::string* answer = ComposedAnswer(code, m_linger);
  if (!answer) return false;
  const int before = m_write_idx;
  memcpy(m_write_buf, answer->data(), answer->size());
  m_write_idx = static_cast<int>(answer->size());
  // The buffer stays zero past the answer, as composing leaves it.
  memset(m_write_buf + m_write_idx, 0, static_cast<size_t>(std::max(before - m_write_idx, 0) + 1));
  m_iv[0].iov_base = m_write_buf;
  m_iv[0].iov_len = static_cast<size_t>(m_write_idx);
  m_iv_count = 1;
  bytes_to_send = m_write_idx;
  bytes_have_send = 0;
  return true;
}

std::string http_conn::CloseAnswer(HTTP_CODE code) {
  const std::string* answer = ComposedAnswer(code, false);
  return answer ? *answer : std::string();
}

void http_conn::ArmAnswer(HTTP_CODE code) {
  if (!process_write(code)) {
    close_requested_ = true;
    bytes_to_send = 0;
  }
  HandBackForSending();
}

void http_conn::HandBackForSending() {
  const int fd = m_sockfd;
  const int trigger = m_TRIGMode;
  // The last touch of a worker: from here on the loop owns the slot.
  with_worker_.store(false, std::memory_order_release);
  modfd(m_epollfd.load(), fd, EPOLLOUT, trigger);
}

void http_conn::SendAnswer(HTTP_CODE code) {
  if (!sent_) {
    ArmAnswer(code);
    return;
  }
  if (!process_write(code)) {
    // Nothing to answer with: closed, as the loop would close it.
    close_conn(true);
    return;
  }
  msghdr msg{};
  msg.msg_iov = m_iv;
  msg.msg_iovlen = static_cast<size_t>(m_iv_count);
  ssize_t written = 0;
  do {
    written = sendmsg(m_sockfd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      close_conn(true);
      return;
    }
    LOG(GENERAL, WARN, "send response egain.");
    HandBackForSending();
    return;
  }
  LOG(GENERAL, DBG, "send response ok. len={}, sockfd={}", written, m_sockfd);
  bytes_have_send += static_cast<int>(written);
  bytes_to_send -= static_cast<int>(written);
  m_iv[0].iov_base = m_write_buf + bytes_have_send;
  m_iv[0].iov_len = static_cast<size_t>(bytes_to_send > 0 ? bytes_to_send : 0);
  if (bytes_to_send > 0) {
    HandBackForSending();
    return;
  }
  LOG(GENERAL, DBG, "send data to the client={}", Ip2Char(&m_address));
  if (!m_linger) {
    close_conn(true);
    YieldToAnswered();
    return;
  }
  // A further request already received, or a peer that sends nothing more:
  // the loop goes on with the connection as after any answer it sent.
  if (peer_done_ || m_read_idx > m_request_end) {
    HandBackForSending();
    return;
  }
  ResetKeepingPipelined();
  const int fd = m_sockfd;
  const int trigger = m_TRIGMode;
  // Noted before the slot is the loop's again: any event of the connection
  // comes after the re-arm, so the loop has listed its timer by then.
  sent_->Add(fd, Generation());
  LOG(GENERAL, DBG, "http conn work process_read no request. sockfd={}", fd);
  with_worker_.store(false, std::memory_order_release);
  modfd(m_epollfd.load(), fd, EPOLLIN, trigger);
  YieldToAnswered();
}

void http_conn::YieldToAnswered() {
  // The send woke the peer's reader, and the kernel puts a thread a socket
  // wakes on the sender's CPU when the sender runs alone there, expecting
  // it to sleep next. A worker does not: it looks for its next work, and
  // may spin on the queue for a while. Given up now, the CPU runs the
  // woken reader at once; when nothing else waits for it, this costs one
  // system call.
  sched_yield();
}

http_conn::SendResult http_conn::write() {
  if (close_requested_) return SendResult::kFailed;
  while (bytes_to_send > 0) {
    msghdr msg{};
    msg.msg_iov = m_iv;
    msg.msg_iovlen = static_cast<size_t>(m_iv_count);
    // A peer gone before its answer must not raise SIGPIPE in the daemon.
    ssize_t temp = sendmsg(m_sockfd, &msg, MSG_NOSIGNAL);
    if (temp < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        LOG(GENERAL, WARN, "send response egain.");
        modfd(m_epollfd.load(), m_sockfd, EPOLLOUT, m_TRIGMode);
        return SendResult::kPending;
      }
      return SendResult::kFailed;
    }
    LOG(GENERAL, DBG, "send response ok. len={}, sockfd={}", temp, m_sockfd);
    bytes_have_send += static_cast<int>(temp);
    bytes_to_send -= static_cast<int>(temp);
    m_iv[0].iov_base = m_write_buf + bytes_have_send;
    m_iv[0].iov_len = static_cast<size_t>(bytes_to_send > 0 ? bytes_to_send : 0);
  }
  return SendResult::kDone;
}

std::string_view http_conn::Body() const {
  if (!m_string) return {};
  return std::string_view(m_string, static_cast<size_t>(m_content_length));
}

std::string_view http_conn::UserAgent() const { return m_user_agent ? std::string_view(m_user_agent) : ""; }
std::string_view http_conn::Host() const { return m_host ? std::string_view(m_host) : ""; }
std::string_view http_conn::Url() const { return m_url ? std::string_view(m_url) : ""; }

bool HttpConnRef::Answer(http_conn::HTTP_CODE code) const {
  if (!conn || !conn->WithWorker() || conn->Generation() != generation) return false;
  conn->SendAnswer(code);
  return true;
}
