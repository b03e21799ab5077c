// Required<T>: a field of an environment struct, or a constructor parameter,
// that has no default. An aggregate holding one does not compile when its
// initializer leaves the field out, and a parameter of this type cannot be
// given as `{}`: a module handed an incomplete environment fails to build
// instead of running on a silent stand-in.
//
//   struct Env {
//     Required<std::function<bool(uint64_t)>> inode_quota;
//     int retries = 3;
//   };
//   Env env{.inode_quota = [this](uint64_t id) { return Exceeded(id); }};
//   Env bad{.retries = 1};  // does not compile
//
// The value is whatever the caller names, read through get() or the
// implicit conversion to const T&; assignment replaces it.
//
// Threading: as T.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

template <typename T>
class Required {
 public:
  Required() = delete;
  // Implicit, so that a designated initializer or an argument reads as the
  // value it names.
  template <typename U>
    requires(!std::same_as<std::remove_cvref_t<U>, Required> && std::constructible_from<T, U &&>)
  Required(U&& value) : value_(std::forward<U>(value)) {}

  const T& get() const { return value_; }
  operator const T&() const { return value_; }

 private:
  T value_;
};
