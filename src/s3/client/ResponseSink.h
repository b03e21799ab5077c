// ResponseSink: where the body of a successful GetObject goes as it
// arrives: a file at an offset, or a buffer of fixed capacity. The body is
// never collected in memory (the transport writes each piece as libcurl
// hands it over), and a buffer is never written past its capacity: a body
// longer than that fails the request.
//
// A file sink may start the device writes of its bytes as they land
// (WriteBack::kAsTheyLand), for a caller that makes the file durable once
// the body is in: the device then works while the rest of the body
// arrives, and the caller's sync waits only for the last bytes instead of
// for the whole body at once. Starting the writes is a hint to the kernel,
// which does not wait for them to finish; the caller's sync stays what
// makes the file durable.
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

// A file sink with WriteBack::kAsTheyLand starts the device writes of each
// window of this many bytes (windows aligned to file offsets) once it has
// written the window's last byte. Large enough that a body of hundreds of
// MiB costs a few hundred calls and the device gets long runs, small
// enough that the device starts early and the tail left to the caller's
// sync is short.
inline constexpr uint64_t kWriteBackWindow = 1 << 20;

// Byte range [begin, end) of a file.
struct FileRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const FileRange&) const = default;
};

// The windows of `window` bytes (aligned to file offsets) whose last byte a
// write of the file range [begin, end) wrote, clipped to start no earlier
// than `sink_start`, where the sink's writes begin: the bytes whose device
// writes may start once that write is done, as the sink writes its range in
// order. Empty (begin == end) when the write finishes no window.
FileRange FinishedWindows(uint64_t sink_start, uint64_t begin, uint64_t end, uint64_t window);

class ResponseSink {
 public:
  enum class Kind { kNone, kFile, kBuffer };
  // When the device writes of a file sink's bytes start.
  enum class WriteBack {
    // When the kernel's own writeback gets to them.
    kByTheKernel,
    // Window by window as the sink writes them (see kWriteBackWindow).
    kAsTheyLand,
  };

  ResponseSink() = default;
  // Bytes go to `fd` from `offset` on (pwrite: the descriptor's own
  // position does not move).
  static ResponseSink ToFile(int fd, uint64_t offset, WriteBack write_back = WriteBack::kByTheKernel);
  // Bytes go to data[0, capacity).
  static ResponseSink ToBuffer(char* data, size_t capacity);

  Kind kind() const { return kind_; }

  // Writes `size` bytes at `at` bytes from the sink's start; a file sink
  // that writes back as its bytes land then starts the windows this write
  // finished. False with `error` set when they do not fit into the buffer
  // ("ResponseBodyTooLarge") or the file write fails ("LocalFileError");
  // both are final.
  bool Write(uint64_t at, const char* data, size_t size, S3Error& error) const;

 private:
  Kind kind_ = Kind::kNone;
  WriteBack write_back_ = WriteBack::kByTheKernel;
  int fd_ = -1;
  uint64_t offset_ = 0;
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace aws
