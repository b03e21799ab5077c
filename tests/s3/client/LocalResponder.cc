/*
 * Accepts connections on a single server thread, reads one request from each, records it and sends
 * back the configured answer. The constructor prepares the TLS context and the listening socket
 * before it starts the thread, and Serve then passes each connection to HandleConnection. Test
 * threads meet the server thread at the answer and the request list, both guarded by mutex_. The
 * stop flag is polled between short waits, and the destructor sets it, joins the thread and only
 * then releases what the thread was using.
 */
#include "s3/client/LocalResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/Loopback.h"

namespace {

// Bounds each poll, and so the delay before a waiting loop looks at stop_ again.
constexpr int kPollMs = 50;
constexpr size_t kMaxRequestHead = 64 << 10;
constexpr size_t kMaxKeptBody = 1 << 20;
// How long one connection may take to send its request or take the answer.
constexpr auto kIoLimit = std::chrono::seconds(5);
// How long a silent answer holds a connection at most.
constexpr auto kSilentLimit = std::chrono::seconds(20);

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 may have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// One read or write on the connection, plain or TLS; <= 0 ends it. The
// socket has time-outs, so a TLS call cannot block for long.
ssize_t Receive(int fd, SSL* tls, char* buffer, size_t size) {
  if (tls) return SSL_read(tls, buffer, static_cast<int>(size));
  return recv(fd, buffer, size, 0);
}

// A write may take only part of the data, so this loops until all is sent, a write fails or the
// time limit passes. MSG_NOSIGNAL turns a vanished client into an error on plain sockets;
// SSL_write has no such flag, which is why Serve blocks SIGPIPE.
bool SendAll(int fd, SSL* tls, const std::string& data) {
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + kIoLimit;
  while (sent < data.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = tls ? SSL_write(tls, data.data() + sent, static_cast<int>(data.size() - sent))
                    : send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return sent == data.size();
}

// Used only during construction, before the server thread exists, so the exception reaches the
// test that creates the responder.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("LocalResponder: ") + what + " failed");
}

}  // namespace

// The comparison is exact and stored names are lower case, so asking for "Content-Length" finds
// nothing.
std::string LocalResponder::Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "";
}

// Tells a header sent with an empty value from one not sent, which Header() reports alike as "".
bool LocalResponder::Request::Has(const std::string& name) const {
  for (const auto& header : headers)
    if (header.first == name) return true;
  return false;
}

LocalResponder::LocalResponder(Mode mode) {
  if (mode == Mode::kTls) MakeTlsContext();
  listen_fd_ = ListenOnLoopback(16, &port_);
  Check(listen_fd_ >= 0, "listening on loopback");
  // Must come last: Serve reads tls_context_ and listen_fd_ without a lock, so both have to be
  // final by now.
  thread_ = std::thread([this] { Serve(); });
}

LocalResponder::~LocalResponder() {
  {
    // The flag is atomic, yet it is set under the mutex. Otherwise a silent answer could test the
    // flag, miss the notification before it starts waiting, and hold up the join for up to
    // kSilentLimit.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
  close(listen_fd_);
  SSL_CTX_free(tls_context_);
}

void LocalResponder::MakeTlsContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  Check(key && cert, "key generation");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past keeps a small clock difference from making the certificate not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate is signed below with its own key.
  X509_set_issuer_name(cert, name);
  X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost");
  X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
  Check(names && ca && X509_add_ext(cert, names, -1) && X509_add_ext(cert, ca, -1), "certificate extensions");
  X509_EXTENSION_free(names);
  X509_EXTENSION_free(ca);
  // The signature covers the fields and extensions, so anything set after this would invalidate
  // it.
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "certificate signing");

  FILE* file = fopen(CaFile().c_str(), "w");
  Check(file && PEM_write_X509(file, cert), "writing the certificate");
  fclose(file);

  tls_context_ = SSL_CTX_new(TLS_server_method());
  Check(tls_context_ && SSL_CTX_use_certificate(tls_context_, cert) == 1 &&
            SSL_CTX_use_PrivateKey(tls_context_, key) == 1,
        "TLS context");
  // The context holds its own references to the certificate and the key, so these can be dropped.
  X509_free(cert);
  EVP_PKEY_free(key);
}

void LocalResponder::SetAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<LocalResponder::Request> LocalResponder::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalResponder::Serve() {
  // TLS writes to a client that has gone raise SIGPIPE in this thread;
  // blocked, it stays pending here instead of ending the test.
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval limit{static_cast<time_t>(std::chrono::seconds(kIoLimit).count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* tls = nullptr;
    if (tls_context_) {
      tls = SSL_new(tls_context_);
      SSL_set_fd(tls, fd);
      // A client that refuses the certificate ends the handshake here.
      if (SSL_accept(tls) != 1) {
        // OpenSSL keeps its error queue per thread, so entries left here would carry over to the
        // next connection.
        ERR_clear_error();
        SSL_free(tls);
        close(fd);
        continue;
      }
    }
    HandleConnection(fd, tls);
    if (tls) {
      // Sends the closing alert without waiting for the client's. SSL_free does not close a
      // descriptor given by SSL_set_fd, hence the close below.
      SSL_shutdown(tls);
      SSL_free(tls);
    }
    close(fd);
  }
}

void LocalResponder::HandleConnection(int fd, SSL* tls) {
  std::string head;
  // One deadline covers head and body together, so a client that trickles bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + kIoLimit;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    if (stop_ || std::chrono::steady_clock::now() >= deadline) return;
    // Bytes already decrypted sit inside the SSL object, where poll on the socket would not see
    // them and could wait for data that has arrived.
    if (!tls || SSL_pending(tls) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
    }
    char buffer[4096];
    ssize_t n = Receive(fd, tls, buffer, sizeof buffer);
    // A request cut off here is neither recorded nor answered.
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }

  Request request;
  size_t line_end = head.find("\r\n");
  request.request_line = head.substr(0, line_end);
  size_t at = line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = head.substr(at, end - at);
    // Splits at the first colon, so "Host: localhost:9000" keeps its port in the value.
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      request.headers.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    at = end + 2;
  }
  bool head_request = request.request_line.rfind("HEAD ", 0) == 0;

  // The body, as far as Content-Length announces one; what came with the
  // head is its start.
  size_t announced = std::strtoull(request.Header("content-length").c_str(), nullptr, 10);
  std::string received = head.substr(head.find("\r\n\r\n") + 4);
  // body_bytes counts what has been moved out of received, which holds the newest piece. With 10
  // bytes announced and 4 read along with the head, the loop moves the 4 and reads 6; then 6 + 4
  // reaches 10 and the code after the loop moves the last piece. Without Content-Length the number
  // is 0 and the loop is skipped.
  while (received.size() + request.body_bytes < announced) {
    if (request.body.size() < kMaxKeptBody) request.body += received.substr(0, kMaxKeptBody - request.body.size());
    request.body_bytes += received.size();
    received.clear();
    if (stop_ || std::chrono::steady_clock::now() >= deadline) return;
    if (!tls || SSL_pending(tls) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
    }
    char buffer[16384];
    ssize_t n = Receive(fd, tls, buffer, sizeof buffer);
    if (n <= 0) return;
    received.assign(buffer, static_cast<size_t>(n));
  }
  if (request.body.size() < kMaxKeptBody) request.body += received.substr(0, kMaxKeptBody - request.body.size());
  request.body_bytes += received.size();

  Answer answer;
  {
    std::unique_lock lock(mutex_);
    // Recorded before the answer goes out, so a test that has its response will find the request
    // in Requests().
    requests_.push_back(std::move(request));
    answer = answer_;
    if (answer.silent) {
      // Waiting releases the mutex, so SetAnswer and Requests still work while a silent answer
      // holds the connection.
      stopped_.wait_for(lock, kSilentLimit, [this] { return stop_.load(); });
      return;
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Length: " +
                    std::to_string(answer.body.size()) + "\r\nConnection: close\r\n" + answer.headers + "\r\n";
  // For HEAD the Content-Length still gives the body's size, as HTTP allows, but no body follows.
  if (!head_request) out += answer.body;
  SendAll(fd, tls, out);
}
