/*
 * Builds request bodies and reads them back for hashing and sending. The factories fill in either
 * a view of bytes in memory or a path with a range, and later steps branch on that kind. File
 * bytes pass through a Reader, which opens the path, checks that the range fits and then serves it
 * piece by piece from its own position. ReadOnce and Digest are both loops over such a Reader, and
 * the two hash methods put a text encoding on top of Digest. A failure travels up as the S3Error
 * that the Reader made.
 */
#include "s3/client/RequestBody.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <openssl/evp.h>

#include "common/toolkit/StringTk.h"
#include "s3/client/Hashing.h"

namespace aws {

namespace {

// The piece a file body is hashed in: big enough to keep system calls few,
// small enough not to matter beside a large body.
constexpr size_t kHashPiece = 1 << 20;

S3Error FileError(const std::string& path, const char* what, int error) {
  return S3Error(S3Errors::kUnknown, 0, "LocalFileError",
                 "Cannot " + std::string(what) + " the body file " + path + ": " + std::strerror(error), false);
}

S3Error ShortFile(const std::string& path) {
  return S3Error(S3Errors::kUnknown, 0, "IncompleteBody",
                 "The body file " + path + " ends before the range to send", false);
}

}  // namespace

// The string moves to the heap first, so the view into it stays valid when the body is copied or
// moved.
RequestBody RequestBody::FromString(std::string data) {
  return FromShared(std::make_shared<const std::string>(std::move(data)));
}

RequestBody RequestBody::FromShared(std::shared_ptr<const std::string> data) {
  RequestBody body;
  body.kind_ = Kind::kMemory;
  if (!data) data = std::make_shared<const std::string>();
  // The view is taken before `data` is moved from; moving the pointer leaves the string itself in
  // place.
  body.memory_ = *data;
  body.owned_ = std::move(data);
  return body;
}

RequestBody RequestBody::FromMemory(std::string_view data) {
  RequestBody body;
  body.kind_ = Kind::kMemory;
  body.memory_ = data;
  return body;
}

RequestBody RequestBody::FromFile(std::string path, uint64_t offset, uint64_t length) {
  RequestBody body;
  body.kind_ = Kind::kFile;
  body.path_ = std::move(path);
  body.offset_ = offset;
  body.length_ = length;
  return body;
}

Outcome<RequestBody> RequestBody::ReadOnce() const {
  // The copy returned here shares or borrows the same bytes, so nothing is read or duplicated.
  if (kind_ != Kind::kFile) return *this;
  Outcome<Reader> opened = Reader::Open(*this);
  if (!opened.IsSuccess()) return opened.GetError();
  Reader& reader = opened.GetResult();
  // Not zero-filled first: every byte is read into it before it is used.
  std::shared_ptr<char[]> bytes(new char[length_ > 0 ? length_ : 1]);
  // A read may return less than asked, so the loop goes on until the range is full. Read gives 0
  // only at the range's end, which the condition already excludes, so each pass advances or fails.
  for (uint64_t done = 0; done < length_;) {
    long long got = reader.Read(bytes.get() + done, static_cast<size_t>(length_ - done));
    if (got < 0) return reader.error();
    done += static_cast<uint64_t>(got);
  }
  RequestBody body;
  body.kind_ = Kind::kMemory;
  body.memory_ = std::string_view(bytes.get(), static_cast<size_t>(length_));
  body.owned_ = std::move(bytes);
  return body;
}

// Runs the body through one digest context, in a single update for memory and in pieces for a
// file. The result is raw bytes, not text; the callers encode it.
Outcome<std::string> RequestBody::Digest(const void* md) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), static_cast<const EVP_MD*>(md), nullptr) != 1)
    return S3Error(S3Errors::kUnknown, 0, "LocalFileError", "Cannot start a digest", false);
  if (kind_ != Kind::kFile) {
    EVP_DigestUpdate(context.get(), memory_.data(), memory_.size());
  } else {
    Outcome<Reader> opened = Reader::Open(*this);
    if (!opened.IsSuccess()) return opened.GetError();
    Reader& reader = opened.GetResult();
    std::unique_ptr<char[]> piece(new char[kHashPiece]);
    while (reader.Remaining() > 0) {
      long long got = reader.Read(piece.get(), kHashPiece);
      if (got < 0) return reader.error();
      EVP_DigestUpdate(context.get(), piece.get(), static_cast<size_t>(got));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Outcome<std::string> RequestBody::Sha256Hex() const {
  if (kind_ != Kind::kFile) return aws::Sha256Hex(memory_);
  Outcome<std::string> digest = Digest(Sha256Digest());
  if (!digest.IsSuccess()) return digest.GetError();
  return HexEncode(digest.GetResult());
}

Outcome<std::string> RequestBody::Md5Base64() const {
  if (kind_ != Kind::kFile) return aws::Md5Base64(memory_);
  Outcome<std::string> digest = Digest(Md5Digest());
  if (!digest.IsSuccess()) return digest.GetError();
  return StringTk::Base64Encode(digest.GetResult());
}

RequestBody::Reader::~Reader() {
  if (fd_ >= 0) close(fd_);
}

// Takes over the descriptor and leaves -1 behind, so that only one of the two destructors closes
// it.
RequestBody::Reader::Reader(Reader&& other) noexcept
    : body_(other.body_), fd_(other.fd_), position_(other.position_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

RequestBody::Reader& RequestBody::Reader::operator=(Reader&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    body_ = other.body_;
    fd_ = other.fd_;
    position_ = other.position_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

Outcome<RequestBody::Reader> RequestBody::Reader::Open(const RequestBody& body) {
  Reader reader;
  // Only a pointer is kept, so the body must outlive the Reader and stay at its address.
  reader.body_ = &body;
  if (body.kind_ != Kind::kFile) return reader;
  reader.fd_ = open(body.path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader.fd_ < 0) return FileError(body.path_, "open", errno);
  struct stat info {};
  if (fstat(reader.fd_, &info) != 0) return FileError(body.path_, "examine", errno);
  // A range the file does not hold would end the body early; nothing is
  // sent for it.
  uint64_t size = static_cast<uint64_t>(info.st_size);
  // Subtracting after the first test avoids the overflow that offset + length could have. With
  // size 100, offset 90 and length 20, 10 bytes are left, fewer than 20, so the range is refused.
  // Files that are not regular skip the test, as their size need not tell what they hold.
  if (S_ISREG(info.st_mode) && (body.offset_ > size || size - body.offset_ < body.length_))
    return ShortFile(body.path_);
  return reader;
}

long long RequestBody::Reader::Read(char* out, size_t size) {
  uint64_t remaining = Remaining();
  size_t wanted = remaining < size ? static_cast<size_t>(remaining) : size;
  if (wanted == 0) return 0;
  if (body_->kind_ != Kind::kFile) {
    std::memcpy(out, body_->memory_.data() + position_, wanted);
    position_ += wanted;
    return static_cast<long long>(wanted);
  }
  while (true) {
    // The position is passed explicitly, so Seek only has to set a number, and a short read is
    // simply continued by the next call.
    ssize_t got = pread(fd_, out, wanted, static_cast<off_t>(body_->offset_ + position_));
    if (got > 0) {
      position_ += static_cast<uint64_t>(got);
      return got;
    }
    // At least one byte of the range was still due, so an end of file here means the file is
    // shorter than the range.
    if (got == 0) {
      error_ = ShortFile(body_->path_);
      return -1;
    }
    if (errno != EINTR) {
      error_ = FileError(body_->path_, "read", errno);
      return -1;
    }
  }
}

bool RequestBody::Reader::Seek(uint64_t position) {
  // The end itself is allowed and leaves nothing to read. Refusing anything beyond it keeps the
  // subtraction in Remaining from wrapping.
  if (!body_ || position > body_->Size()) return false;
  position_ = position;
  return true;
}

}  // namespace aws
