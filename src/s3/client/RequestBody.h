// RequestBody: what a request sends after its headers: nothing, bytes in
// memory, or a range of a local file that is read while it is sent and is
// never held whole in memory. Its size is the request's Content-Length.
//
// Memory bodies either own their bytes (FromString), share them
// (FromShared: the bytes must not change while the body lives; large
// bodies held elsewhere are sent without a copy), or borrow them
// (FromMemory: the caller keeps the bytes alive and unchanged until the
// request has returned). A file body names the file by path; every attempt
// opens it anew, so a retried request sends the same range again. ReadOnce
// turns a file body into a memory body of its range's bytes, for a sender
// that would otherwise read the file twice (to hash it, then to send it).
//
// Threading: a plain value; one body may be read by several requests at
// once (each Reader has its own descriptor and position).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "s3/client/Outcome.h"

namespace aws {

class RequestBody {
 public:
  enum class Kind { kNone, kMemory, kFile };

  RequestBody() = default;
  static RequestBody FromString(std::string data);
  // An empty body for null `data`.
  static RequestBody FromShared(std::shared_ptr<const std::string> data);
  static RequestBody FromMemory(std::string_view data);
  static RequestBody FromFile(std::string path, uint64_t offset, uint64_t length);

  Kind kind() const { return kind_; }
  uint64_t Size() const { return kind_ == Kind::kFile ? length_ : memory_.size(); }
  // The bytes of a memory body; empty for the others.
  std::string_view Memory() const { return memory_; }
  const std::string& path() const { return path_; }

  // The SHA-256 of the body in lower-case hex. A file body is read in
  // pieces of a bounded buffer; a file that cannot be read, or that ends
  // before the range does, is the error Reader::Open gives.
  Outcome<std::string> Sha256Hex() const;
  // The Base64 text of the body's MD5 digest (a part's Content-MD5), read
  // and failing as Sha256Hex.
  Outcome<std::string> Md5Base64() const;

  // A memory body that owns the bytes of a file body's range, read once;
  // any other body as it is. The file fails as Reader::Open and
  // Reader::Read say (a file that ends before the range does is
  // "IncompleteBody"). The whole range is held in memory: for bodies of a
  // bounded size.
  Outcome<RequestBody> ReadOnce() const;

  // Reads one body from its start, for one attempt of a request.
  class Reader {
   public:
    Reader() = default;
    ~Reader();
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens `body` (a file is checked to hold the whole range). Errors, all
    // final: "LocalFileError" when the file cannot be opened or read,
    // "IncompleteBody" when it is shorter than the range.
    static Outcome<Reader> Open(const RequestBody& body);

    // Copies up to `size` next bytes into `out`: their count, 0 at the end.
    // -1 on failure, with error() telling why (a file that shrank is
    // "IncompleteBody").
    long long Read(char* out, size_t size);
    // Moves to `position` bytes from the body's start; false past its end.
    bool Seek(uint64_t position);
    uint64_t Remaining() const { return body_ ? body_->Size() - position_ : 0; }
    const S3Error& error() const { return error_; }

   private:
    const RequestBody* body_ = nullptr;
    int fd_ = -1;
    uint64_t position_ = 0;
    S3Error error_;
  };

 private:
  // The raw digest of the body under `md` (an EVP_MD).
  Outcome<std::string> Digest(const void* md) const;

  Kind kind_ = Kind::kNone;
  // Keeps the bytes of FromString, FromShared and ReadOnce; copies of the
  // body share them.
  std::shared_ptr<const void> owned_;
  std::string_view memory_;
  std::string path_;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

}  // namespace aws
