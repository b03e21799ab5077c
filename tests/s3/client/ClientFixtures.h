// Helpers the S3 client tests share: client settings for loopback stores,
// retry strategies whose pauses are recorded instead of taken, ports that
// refuse connections, and file contents made and checked piece by piece.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "s3/client/ClientConfiguration.h"
#include "s3/client/RetryStrategy.h"

namespace aws::testing_support {

// Records the pauses a strategy asks for; none is taken.
class PauseRecorder {
 public:
  RetryStrategy::Sleeper Sleeper() {
    return [this](std::chrono::milliseconds pause) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(pause.count());
    };
  }
  std::vector<long> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<long> pauses_;
};

// One attempt per call.
inline std::shared_ptr<RetryStrategy> NoRetries() { return std::make_shared<DefaultRetryStrategy>(0); }

inline ClientConfiguration HttpConfig(const std::string& endpoint,
                                      std::shared_ptr<RetryStrategy> strategy = NoRetries()) {
  ClientConfiguration config;
  config.scheme = Scheme::kHttp;
  config.endpoint_override = endpoint;
  config.request_timeout_ms = 5000;
  config.connect_timeout_ms = 1000;
  config.retry_strategy = std::move(strategy);
  return config;
}

// A loopback port that nothing listens on: bound, then closed.
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The byte at `position` of the test pattern: not periodic within a
// megabyte, so shifted or repeated pieces show.
inline char PatternByte(uint64_t position) {
  return static_cast<char>((position * 2654435761u >> 13) ^ (position >> 20));
}

inline std::string Pattern(uint64_t offset, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++) out[i] = PatternByte(offset + i);
  return out;
}

// Writes `size` bytes of the pattern to `path`, one megabyte at a time.
inline bool WritePatternFile(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  constexpr size_t kPiece = 1 << 20;
  bool ok = true;
  for (uint64_t at = 0; ok && at < size; at += kPiece) {
    std::string piece = Pattern(at, static_cast<size_t>(std::min<uint64_t>(kPiece, size - at)));
    ok = pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(piece.size());
  }
  return close(fd) == 0 && ok;
}

}  // namespace aws::testing_support
