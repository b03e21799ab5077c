// ResponseSink: where the body of a successful GetObject goes as it
// arrives: a file at an offset, or a buffer of fixed capacity. The body is
// never collected in memory whole (the transport writes a file in blocks),
// and a buffer is never written past its capacity: a body longer than that
// fails the request.
//
// Ownership: borrows the descriptor or the buffer; the caller keeps it
// open (or alive) until the request has returned. Every attempt of a
// request writes from the sink's start again, so a retry overwrites the
// same range.
//
// Threading: a plain value; writes from several requests at once are the
// caller's to keep apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "s3/client/S3Error.h"

namespace aws {

class ResponseSink {
 public:
  enum class Kind { kNone, kFile, kBuffer };

  ResponseSink() = default;
  // Bytes go to `fd` from `offset` on (pwrite: the descriptor's own
  // position does not move).
  static ResponseSink ToFile(int fd, uint64_t offset);
  // Bytes go to data[0, capacity).
  static ResponseSink ToBuffer(char* data, size_t capacity);

  Kind kind() const { return kind_; }

  // Writes `size` bytes at `at` bytes from the sink's start. False with
  // `error` set when they do not fit into the buffer ("ResponseBodyTooLarge")
  // or the file write fails ("LocalFileError"); both are final.
  bool Write(uint64_t at, const char* data, size_t size, S3Error& error) const;

 private:
  Kind kind_ = Kind::kNone;
  int fd_ = -1;
  uint64_t offset_ = 0;
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace aws
