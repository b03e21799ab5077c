// FakeClientMountPort: a client module in memory. Each host path maps per
// ioctl request to the reply bytes the module writes into the argument
// record, or to an errno; a request without an answer fails with ENOTTY, as
// on a file system that is no client mount. Opens of a path may be made to
// fail. Every call is recorded with the argument bytes as the module
// received them (and, for the make-file request, the name read through its
// pointer), so tests check what the agent sent.
//
// Threading: one thread at a time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <linux/fs.h>

#include "namespace/ClientMountPort.h"
#include "namespace/LormIoctl.h"

class FakeClientMountPort : public ClientMountPort {
 public:
  using Bytes = std::vector<uint8_t>;

  struct Call {
    std::string what;  // "open", "ioctl" or "close"
    std::string path;
    int flags = 0;
    unsigned long request = 0;
    std::vector<uint8_t> input;
    std::string name;
  };

  void Answer(const std::string& path, unsigned long request, std::vector<uint8_t> bytes) {
    replies_[{path, request}] = Reply{std::move(bytes), 0};
  }
  void Fail(const std::string& path, unsigned long request, int err) { replies_[{path, request}] = Reply{{}, err}; }
  void FailOpen(const std::string& path, int err) { open_errors_[path] = err; }

  // The recorded calls of kind `what`.
  std::vector<Call> CallsOf(const std::string& what) const {
    std::vector<Call> out;
    for (const Call& call : calls) {
      if (call.what == what) out.push_back(call);
    }
    return out;
  }

  int Open(const char* path, int flags) override {
    calls.push_back({"open", path, flags, 0, {}, {}});
    auto error = open_errors_.find(path);
    if (error != open_errors_.end()) {
      errno = error->second;
      return -1;
    }
    int fd = next_fd_++;
    open_[fd] = path;
    return fd;
  }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    auto open = open_.find(fd);
    if (open == open_.end()) {
      errno = EBADF;
      return -1;
    }
    size_t size = request == FS_IOC_GETFLAGS || request == FS_IOC_SETFLAGS ? sizeof(int) : _IOC_SIZE(request);
    Call call{"ioctl", open->second, 0, request, {}, {}};
    const auto* bytes = static_cast<const uint8_t*>(arg);
    call.input.assign(bytes, bytes + size);
    if (request == kLormIocMkFileStripeHints) call.name = static_cast<const LormIoctlMkFileStripeHintsArg*>(arg)->filename;
    calls.push_back(std::move(call));
    auto reply = replies_.find({open->second, request});
    if (reply == replies_.end()) {
      errno = ENOTTY;
      return -1;
    }
    if (reply->second.err != 0) {
      errno = reply->second.err;
      return -1;
    }
    const Bytes& out = reply->second.bytes;
    if (!out.empty()) std::memcpy(arg, out.data(), std::min(size, out.size()));
    return 0;
  }

  int Close(int fd) override {
    auto open = open_.find(fd);
    calls.push_back({"close", open == open_.end() ? "" : open->second, 0, 0, {}, {}});
    if (open == open_.end()) {
      errno = EBADF;
      return -1;
    }
    open_.erase(open);
    return 0;
  }

  // Descriptors opened and not closed.
  size_t OpenCount() const { return open_.size(); }

  std::vector<Call> calls;

 private:
  struct Reply {
    Bytes bytes;
    int err = 0;
  };
  std::map<std::pair<std::string, unsigned long>, Reply> replies_;
  std::map<std::string, int> open_errors_;
  std::map<int, std::string> open_;
  int next_fd_ = 100;
};
