// http_conn: one connection slot of the HTTP receiver of S3 event
// notifications. It holds the socket, a 5120-byte read buffer parsed in
// place by a line-oriented state machine (request line, headers, a body of
// Content-Length bytes), and a 1024-byte write buffer for the fixed answers.
//
// A request holds at most 5119 bytes (the buffer's last byte stays NUL).
// Lines end with CR LF and are cut in place with NUL bytes; the body is
// counted in bytes and never scanned, so it may hold NUL bytes and line
// breaks. Bytes received after the end of a request stay in the buffer for
// the next request of a keep-alive connection; reading stops while the
// buffer is full and goes on once the requests at its head were answered.
// A peer that closed its sending side still gets the answers to the
// complete requests it sent; the connection is closed after them.
//
// The answers (process_write), by code: 0, 2 and 3 "200 OK" with
// "server processed ok."; 4 "400 Bad Request"; 7 "429 Serverload too
// heavy"; 8 "500 Internal Error"; each with Content-Length and Connection
// headers. Any other code has no answer. Each answer is composed once per
// process and copied from then on.
//
// Ownership and threading: the receiver's loop thread owns a slot, except
// between HandToWorker and the answer of the work it was handed to
// (HttpConnRef::Answer), which runs on a worker thread. The slot is
// disarmed in epoll over that time (one-shot registration), so the loop
// gets no event for it. The worker sends the answer itself when the socket
// takes it whole, so that the request costs no second wake-up of the loop:
// it then closes the connection (no keep-alive), or re-arms it for reading
// and leaves it in the slot's SentAnswers, where the loop finds it at its
// next pass to list its idle timer, and yields its CPU to the client the
// send woke (see YieldToAnswered). Anything else (an answer the socket
// takes only in part, bytes of a further request already received, a peer
// that closed its sending side) goes back to the loop armed for sending;
// the loop sends what is left and goes on as after any answer. Every
// (re)use of a slot for a new connection and every close bumps its
// generation, so that an answer meant for an earlier connection is dropped.
// One receiver per process: m_epollfd is shared by every slot.
#pragma once

#include <netinet/in.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/threading/Mutex.h"

class ConnLimits;
struct TickPlatform;

// The kept-alive connections whose answers workers sent, waiting for the
// receiver's loop to list their idle timers (600 s after the send).
//
// Threading: thread-safe; workers add, the loop takes.
class SentAnswers {
 public:
  struct Entry {
    int sockfd = -1;
    uint32_t generation = 0;
    // Seconds since the epoch, on the receiver's clock.
    int64_t sent_at = 0;
  };

  // `clock` is the receiver's; it must outlive this and be callable from
  // any thread.
  explicit SentAnswers(const TickPlatform& clock) : clock_(clock) {}

  // Notes the send of an answer on `sockfd`, now.
  void Add(int sockfd, uint32_t generation);
  // Moves every entry noted so far into `out` (emptied first).
  void Take(std::vector<Entry>& out);

 private:
  const TickPlatform& clock_;
  Mutex mutex_;
  std::vector<Entry> entries_;
};

class http_conn {
 public:
  static constexpr int READ_BUFFER_SIZE = 5120;
  static constexpr int WRITE_BUFFER_SIZE = 1024;

  enum METHOD { GET = 0, POST };
  enum CHECK_STATE { CHECK_STATE_REQUESTLINE = 0, CHECK_STATE_HEADER, CHECK_STATE_CONTENT };
  enum HTTP_CODE {
    // The work processed the request's events (or had none to process).
    EVENTS_PROCESSED = 0,
    // The request is not complete yet.
    NO_REQUEST = 1,
    // A request without body, or with its body, is complete.
    GET_REQUEST = 2,
    POST_REQUEST = 3,
    BAD_REQUEST = 4,
    TRY_AGAIN = 7,
    INTERNAL_ERROR = 8,
  };
  enum LINE_STATUS { LINE_OK = 0, LINE_BAD, LINE_OPEN };
  enum class SendResult { kFailed, kPending, kDone };
  enum class ReadResult {
    // Took what was waiting; the peer may send more.
    kOpen,
    // The buffer is full; more may wait in the socket.
    kFull,
    // The peer closed its sending side after what was taken.
    kPeerDone,
    // A receive error: the connection is lost.
    kFailed,
  };

  http_conn() = default;
  http_conn(const http_conn&) = delete;
  http_conn& operator=(const http_conn&) = delete;

  // Takes the accepted socket: registers it with m_epollfd for one-shot,
  // edge-triggered reading (trigger mode 1), makes it non-blocking, counts
  // it and resets the parser. `limits`, when given, counted the connection
  // and is released by close_conn; it must outlive the slot's use. Throws
  // std::bad_alloc when the slot's buffers cannot be had.
  // `sent`, when given, lets the worker send its answer itself (see the
  // top); it must outlive the slot's use.
  void init(int sockfd, const sockaddr_in6& addr, int TRIGMode, ConnLimits* limits = nullptr,
            SentAnswers* sent = nullptr);
  // With `real_close` and an open socket: removes it from epoll, closes it,
  // uncounts it and bumps the generation.
  void close_conn(bool real_close = true);

  // Receives what the socket holds, as far as the buffer has room.
  [[nodiscard]] ReadResult read_once();
  // Whether the read buffer has no room left.
  bool BufferFull() const { return m_read_idx >= READ_BUFFER_SIZE - 1; }
  // Whether the peer has closed its sending side: nothing more will come.
  bool PeerDone() const { return peer_done_; }
  // Parses what has arrived: NO_REQUEST, GET_REQUEST, POST_REQUEST, or
  // BAD_REQUEST for a request it refuses (the connection is then to be
  // closed after the answer).
  [[nodiscard]] HTTP_CODE process_read();
  // Composes the answer of `code` into the write buffer; false when the
  // code has none or it does not fit.
  [[nodiscard]] bool process_write(HTTP_CODE code);
  // Sends what is left of the answer: kDone when all is sent, kPending when
  // the socket is full (re-armed for EPOLLOUT), kFailed on an error or when
  // the connection is to be closed without an answer.
  [[nodiscard]] SendResult write();

  // The answer of `code` composed, then the socket armed for sending; a
  // code without answer makes write() close the connection.
  void ArmAnswer(HTTP_CODE code);
  // The worker's answer of `code`: sent at once when the socket takes it
  // whole, else left to the loop as ArmAnswer leaves it (see the top). The
  // slot is the loop's (or closed) when it returns.
  void SendAnswer(HTTP_CODE code);
  // Marks the slot as owned by a work until its answer.
  void HandToWorker() { with_worker_.store(true, std::memory_order_release); }
  bool WithWorker() const { return with_worker_.load(std::memory_order_acquire); }
  // After a keep-alive answer was sent: forgets the request and keeps the
  // bytes received after it as the start of the next one.
  void ResetKeepingPipelined();

  // The composed answer of `code` for a connection that is closed after it.
  static std::string CloseAnswer(HTTP_CODE code);

  int Sockfd() const { return m_sockfd; }
  const sockaddr_in6& Address() const { return m_address; }
  uint32_t Generation() const { return generation_.load(std::memory_order_relaxed); }
  bool KeepAlive() const { return m_linger; }
  int ContentLength() const { return m_content_length; }
  // Empty while the request has none.
  std::string_view Body() const;
  std::string_view UserAgent() const;
  std::string_view Host() const;
  std::string_view Url() const;
  METHOD Method() const { return m_method; }

  // The epoll instance of the listening receiver; -1 before it listens.
  static std::atomic<int> m_epollfd;
  // Open connections of the receiver.
  static std::atomic<int> m_user_count;

 private:
  void init();
  void ResetState();
  void AllocBuffers();
  LINE_STATUS parse_line();
  HTTP_CODE parse_request_line(char* text);
  HTTP_CODE parse_headers(char* text);
  HTTP_CODE parse_content();
  // A refused request: answered 400 and closed.
  HTTP_CODE Reject();
  // Hands the slot back to the loop, armed for sending.
  void HandBackForSending();
  // After a worker sent an answer whole: lets the thread it woke run first.
  static void YieldToAnswered();
  // Composes the answer of `code` into the write buffer, piece by piece;
  // false when the code has none or it does not fit.
  bool ComposeAnswer(HTTP_CODE code);
  // The answer of `code` as ComposeAnswer composes it with the keep-alive
  // flag `keep_alive`; null when there is none.
  static const std::string* ComposedAnswer(HTTP_CODE code, bool keep_alive);
  bool add_response(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool add_content(const char* content);
  bool add_status_line(int status, const char* title);
  bool add_headers(int content_length);
  bool add_content_type();
  bool add_content_length(int content_length);
  bool add_linger();
  bool add_blank_line();

  // Touched by the thread that owns the slot (see the top).
  int m_sockfd = -1;
  sockaddr_in6 m_address{};
  // Both buffers in one allocation, made when the slot first serves.
  std::unique_ptr<char[]> buffers_;
  char* m_read_buf = nullptr;
  int m_read_idx = 0;
  int m_checked_idx = 0;
  int m_start_line = 0;
  char* m_write_buf = nullptr;
  int m_write_idx = 0;
  CHECK_STATE m_check_state = CHECK_STATE_REQUESTLINE;
  METHOD m_method = GET;
  char* m_url = nullptr;
  char* m_version = nullptr;
  char* m_host = nullptr;
  char* m_user_agent = nullptr;
  int m_content_length = 0;
  bool m_linger = false;
  iovec m_iv[1] = {};
  int m_iv_count = 0;
  char* m_string = nullptr;
  int bytes_to_send = 0;
  int bytes_have_send = 0;
  int m_TRIGMode = 1;
  // Where the parsed request ends in the read buffer.
  int m_request_end = 0;
  // Set when the connection is to be closed instead of answered.
  bool close_requested_ = false;
  // Set once a receive saw the end of the peer's data.
  bool peer_done_ = false;
  ConnLimits* limits_ = nullptr;
  SentAnswers* sent_ = nullptr;

  // Thread-safe by themselves: the hand-over between loop and worker.
  std::atomic<uint32_t> generation_{0};
  std::atomic<bool> with_worker_{false};
};

// One request's view of its connection slot.
struct HttpConnRef {
  http_conn* conn = nullptr;
  uint32_t generation = 0;
  // The slot's descriptor at the hand-over, for log lines.
  int sockfd = -1;

  // Answers the request with `code` and hands the slot back to the loop;
  // false (nothing done) when the slot no longer serves this request.
  [[nodiscard]] bool Answer(http_conn::HTTP_CODE code) const;
};
