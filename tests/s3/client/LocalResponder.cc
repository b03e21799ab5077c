#include "s3/client/LocalResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace {

constexpr int kPollMs = 50;
constexpr size_t kMaxRequestHead = 64 << 10;
// How long one connection may take to send its request or take the answer.
constexpr auto kIoLimit = std::chrono::seconds(5);
// How long a silent answer holds a connection at most.
constexpr auto kSilentLimit = std::chrono::seconds(20);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + kIoLimit;
  while (sent < data.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return sent == data.size();
}

}  // namespace

std::string LocalResponder::Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "";
}

bool LocalResponder::Request::Has(const std::string& name) const {
  for (const auto& header : headers)
    if (header.first == name) return true;
  return false;
}

LocalResponder::LocalResponder() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("LocalResponder: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listen_fd_);
    throw std::runtime_error("LocalResponder: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LocalResponder::~LocalResponder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
  close(listen_fd_);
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
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    HandleConnection(fd);
    close(fd);
  }
}

void LocalResponder::HandleConnection(int fd) {
  std::string head;
  auto deadline = std::chrono::steady_clock::now() + kIoLimit;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    if (stop_ || std::chrono::steady_clock::now() >= deadline) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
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
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      request.headers.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    at = end + 2;
  }
  bool head_request = request.request_line.rfind("HEAD ", 0) == 0;

  Answer answer;
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(std::move(request));
    answer = answer_;
    if (answer.silent) {
      stopped_.wait_for(lock, kSilentLimit, [this] { return stop_.load(); });
      return;
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Length: " +
                    std::to_string(answer.body.size()) + "\r\nConnection: close\r\n" + answer.headers + "\r\n";
  if (!head_request) out += answer.body;
  SendAll(fd, out);
}
