// Result<T>: a value, or a LormErr with a text saying what failed. Used where
// a function's signature is ours to choose; fixed signatures (decoders that
// answer bool, works that set a code and a text) keep their form.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/toolkit/LormErr.h"

struct LormError {
  LormErr code = LormErr_InternalError;
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(LormError error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  static Result Fail(LormErr code, std::string text) { return Result(LormError{code, std::move(text)}); }

  bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  LormErr Code() const { return Ok() ? LormErr_OK : error_.code; }
  const std::string& Text() const { return error_.text; }
  const LormError& Error() const { return error_; }

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T TakeValue() { return std::move(*value_); }

 private:
  std::optional<T> value_;
  LormError error_{LormErr_OK, {}};
};

// Result<void>: success, or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(LormError error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design
  static Result Fail(LormErr code, std::string text) { return Result(LormError{code, std::move(text)}); }

  bool Ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  LormErr Code() const { return ok_ ? LormErr_OK : error_.code; }
  const std::string& Text() const { return error_.text; }
  const LormError& Error() const { return error_; }

 private:
  LormError error_{LormErr_OK, {}};
  bool ok_ = true;
};

// Returns the error of `expr` (a Result) from the calling function.
#define LORM_RETURN_IF_ERROR(expr)              \
  do {                                          \
    auto lorm_result_ = (expr);                 \
    if (!lorm_result_) return lorm_result_.Error(); \
  } while (0)
