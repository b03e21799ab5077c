#include "s3/client/ResponseSink.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace aws {

ResponseSink ResponseSink::ToFile(int fd, uint64_t offset) {
  ResponseSink sink;
  sink.kind_ = Kind::kFile;
  sink.fd_ = fd;
  sink.offset_ = offset;
  return sink;
}

ResponseSink ResponseSink::ToBuffer(char* data, size_t capacity) {
  ResponseSink sink;
  sink.kind_ = Kind::kBuffer;
  sink.data_ = data;
  sink.capacity_ = capacity;
  return sink;
}

bool ResponseSink::Write(uint64_t at, const char* data, size_t size, S3Error& error) const {
  switch (kind_) {
    case Kind::kNone:
      error = S3Error(S3Errors::kMissingParameter, 0, "MissingParameter", "The request has no sink for its body",
                      false);
      return false;
    case Kind::kBuffer:
      if (at > capacity_ || capacity_ - at < size) {
        error = S3Error(S3Errors::kUnknown, 0, "ResponseBodyTooLarge",
                        "The answer's body exceeds the buffer of " + std::to_string(capacity_) + " bytes", false);
        return false;
      }
      std::memcpy(data_ + at, data, size);
      return true;
    case Kind::kFile:
      break;
  }
  size_t written = 0;
  while (written < size) {
    ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(offset_ + at + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int why = n < 0 ? errno : EIO;
      error = S3Error(S3Errors::kUnknown, 0, "LocalFileError",
                      std::string("Cannot write the answer's body to the local file: ") + std::strerror(why), false);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace aws
