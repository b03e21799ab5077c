// DownloadStream: where a download's bytes go: a local file from an offset
// on, or a buffer of fixed capacity. Each part of a download writes through
// the sink of its own position in the stream, so parts that arrive out of
// order land in their places and nothing is collected in memory.
//
// Ownership: a file stream owns its descriptor and closes it when the last
// user lets go; a buffer stream borrows the buffer, which the caller keeps
// alive until the download has ended.
//
// Threading: immutable; SinkAt may be called from any thread. The parts of
// one download write to disjoint ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "s3/client/Outcome.h"
#include "s3/client/ResponseSink.h"

namespace aws {

class DownloadStream {
 public:
  // Bytes go to `fd` (taken over) from `offset` on; the sinks of its parts
  // start the device writes of their bytes as `write_back` says (see
  // ResponseSink).
  static std::shared_ptr<DownloadStream> ToFile(
      int fd, uint64_t offset, ResponseSink::WriteBack write_back = ResponseSink::WriteBack::kByTheKernel);
  // Bytes go to data[0, capacity).
  static std::shared_ptr<DownloadStream> ToBuffer(char* data, size_t capacity);

  ~DownloadStream();
  DownloadStream(const DownloadStream&) = delete;
  DownloadStream& operator=(const DownloadStream&) = delete;

  // The sink for the bytes that start `position` bytes into the stream. In
  // a buffer it ends where the buffer does: a part past the capacity fails
  // "ResponseBodyTooLarge".
  ResponseSink SinkAt(uint64_t position) const;

 private:
  DownloadStream() = default;

  bool to_file_ = false;
  ResponseSink::WriteBack write_back_ = ResponseSink::WriteBack::kByTheKernel;
  int fd_ = -1;
  uint64_t offset_ = 0;
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

// Makes the stream of one download, once, before its first part: the
// stream, or the error that fails the download before any part is sent.
using CreateDownloadStreamCallback = std::function<Outcome<std::shared_ptr<DownloadStream>>()>;

}  // namespace aws
