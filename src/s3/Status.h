// tiering::Status: the one-byte result of the S3 object operations, with
// the mapping from an S3 client error and to the LormErr callers report.
//
// Codes: 0 success; 2 the local file could not be opened (other than EIO or
// EROFS); 3 local I/O error; 4 no space left on the local store; 128 an S3
// error of another kind; 129 the store refused the request; 130 a
// transient condition (network, throttling, clock skew); 131 a failure
// inside the store; 132 a time-out; 133 a multipart transfer canceled or
// aborted; 134 object not found; 135 range not satisfiable; 136 the remote
// object changed since the caller's ETag was taken.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "common/toolkit/LormErr.h"
#include "s3/client/S3Error.h"

namespace tiering {

class [[nodiscard]] Status {
 public:
  static constexpr uint8_t kOk = 0;
  static constexpr uint8_t kLocalOpenFailed = 2;
  static constexpr uint8_t kLocalIoError = 3;
  static constexpr uint8_t kNoSpace = 4;
  static constexpr uint8_t kS3Error = 128;
  static constexpr uint8_t kRefused = 129;
  static constexpr uint8_t kTransient = 130;
  static constexpr uint8_t kStoreFailure = 131;
  static constexpr uint8_t kTimedOut = 132;
  static constexpr uint8_t kCanceled = 133;
  static constexpr uint8_t kNotFound = 134;
  static constexpr uint8_t kInvalidRange = 135;
  static constexpr uint8_t kRemoteChanged = 136;

  constexpr Status(uint8_t code = kOk) : code_(code) {}  // NOLINT: a code is a status

  // By the error's type (numbered as the SDK numbers them): 129 for the
  // refusals (signature, keys, parameters, access), 131 for failures inside
  // the store, 130 for transient ones, 134 for not found, 132 for a
  // time-out, 128 for every other type.
  static Status FromAwsS3Error(const aws::S3Error& error);

  // 0 OK, 3 IoError, 4 NoSpaceLeft, 130 RpcSendFailed, 132 RpcTimedout,
  // 133 Interrupted, 136 RemoteChanged; every other code S3Error.
  LormErr ToLormErr() const;
  // "(code=N)".
  std::string ToStr() const;

  uint8_t code() const { return code_; }
  bool ok() const { return code_ == kOk; }
  bool operator==(const Status& other) const = default;

 private:
  uint8_t code_;
};

}  // namespace tiering
