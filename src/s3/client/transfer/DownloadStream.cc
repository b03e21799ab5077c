/*
 * Sets up a download's destination, a file or a buffer, and turns a part's position into a sink
 * there.
 */
#include "s3/client/transfer/DownloadStream.h"

#include <unistd.h>

namespace aws {

std::shared_ptr<DownloadStream> DownloadStream::ToFile(int fd, uint64_t offset, ResponseSink::WriteBack write_back) {
  std::shared_ptr<DownloadStream> stream(new DownloadStream());
  stream->to_file_ = true;
  stream->write_back_ = write_back;
  stream->fd_ = fd;
  stream->offset_ = offset;
  return stream;
}

std::shared_ptr<DownloadStream> DownloadStream::ToBuffer(char* data, size_t capacity) {
  std::shared_ptr<DownloadStream> stream(new DownloadStream());
  stream->data_ = data;
  stream->capacity_ = capacity;
  return stream;
}

DownloadStream::~DownloadStream() {
  if (fd_ >= 0) close(fd_);
}

ResponseSink DownloadStream::SinkAt(uint64_t position) const {
  if (to_file_) return ResponseSink::ToFile(fd_, offset_ + position, write_back_);
  // Tested before the subtraction, so the room left cannot wrap: with capacity 100, position 60
  // leaves 40 bytes, and position 100 or more gets an empty sink at the buffer's end.
  if (position >= capacity_) return ResponseSink::ToBuffer(data_ + capacity_, 0);
  return ResponseSink::ToBuffer(data_ + position, capacity_ - static_cast<size_t>(position));
}

}  // namespace aws
