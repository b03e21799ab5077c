/*
 * Puts the pieces of an answer's body where the caller wants them. The factories set up a file or
 * a buffer sink, and Write places each piece by its distance from the sink's start. The sink keeps
 * no position of its own, so the caller supplies the right distance each time. For a file that
 * writes back early, Write then asks FinishedWindows which range to hand to the device.
 */
#include "s3/client/ResponseSink.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace aws {

// With window 100 and sink start 230, a write of [250, 420) gives [230, 400): 400 is the last
// boundary reached, and 200 is clipped to 230. A write of [410, 420) reaches no boundary and gives
// an empty range.
FileRange FinishedWindows(uint64_t sink_start, uint64_t begin, uint64_t end, uint64_t window) {
  if (window == 0) return {};
  // The write finishes every window that ends in (begin, end].
  const uint64_t last_end = end - end % window;
  if (last_end <= begin) return {};
  return {std::max(sink_start, begin - begin % window), last_end};
}

ResponseSink ResponseSink::ToFile(int fd, uint64_t offset, WriteBack write_back) {
  ResponseSink sink;
  sink.kind_ = Kind::kFile;
  sink.write_back_ = write_back;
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
      // The first test keeps the subtraction from wrapping. With capacity 10, 3 bytes at 8 fail
      // because only 2 fit, and nothing is copied.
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
    // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
    if (n <= 0) {
      int why = n < 0 ? errno : EIO;
      error = S3Error(S3Errors::kUnknown, 0, "LocalFileError",
                      std::string("Cannot write the answer's body to the local file: ") + std::strerror(why), false);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (write_back_ == WriteBack::kAsTheyLand) {
    const FileRange finished = FinishedWindows(offset_, offset_ + at, offset_ + at + size, kWriteBackWindow);
    // Only a hint: where the file system cannot take it (or refuses), the
    // bytes still go to the device with the caller's sync, and the write
    // itself has succeeded.
    if (finished.end > finished.begin)
      (void)sync_file_range(fd_, static_cast<off_t>(finished.begin), static_cast<off_t>(finished.end - finished.begin),
                            SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

}  // namespace aws
