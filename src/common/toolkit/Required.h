// Required<T>: a field of an environment struct, or a constructor parameter,
// that has no default and holds a value that is there. An aggregate holding
// one does not compile when its initializer leaves the field out, and a
// parameter of this type cannot be given as `{}`: a module handed an
// incomplete environment fails to build instead of running on a silent
// stand-in.
//
//   struct Env {
//     Required<std::function<bool(uint64_t)>> inode_quota;
//     int retries = 3;
//   };
//   Env env{.inode_quota = [this](uint64_t id) { return Exceeded(id); }};
//   Env bad{.retries = 1};  // does not compile
//
// Named is not enough: a T that can be null (a pointer, a std::function, a
// smart pointer) must not be. A literal `nullptr` does not compile; a null
// pointer or an empty function given at run time throws
// std::invalid_argument when the Required is made (or assigned), so that a
// module never starts over a check that checks nothing or a pointer that
// points nowhere. A caller that means "none" names a value that says so
// (DFS::NoQuotaCheck(), RpcClock::NeverAborted()).
//
// The value is whatever the caller names, read through get(), the implicit
// conversion to const T& or, for a pointer, ->; assignment replaces it.
//
// Threading: as T.
#pragma once

#include <concepts>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

// The types Required refuses to hold empty: pointers, and classes made
// empty from nullptr that tell whether they hold anything (std::function,
// the smart pointers).
template <typename T>
concept NullableValue = std::is_pointer_v<T> || std::is_member_pointer_v<T> ||
                        (std::is_class_v<T> && std::constructible_from<T, std::nullptr_t> &&
                         requires(const T& value) { static_cast<bool>(value); });

template <typename T>
class Required {
 public:
  Required() = delete;
  // Implicit, so that a designated initializer or an argument reads as the
  // value it names. Throws std::invalid_argument for a null or empty value.
  template <typename U>
    requires(!std::same_as<std::remove_cvref_t<U>, Required> &&
             !std::same_as<std::remove_cvref_t<U>, std::nullptr_t> && std::constructible_from<T, U &&>)
  Required(U&& value) : value_(std::forward<U>(value)) {
    if constexpr (NullableValue<T>) {
      if (!static_cast<bool>(value_)) throw std::invalid_argument("a required value was given null or empty");
    }
  }

  const T& get() const { return value_; }
  operator const T&() const { return value_; }
  const T& operator->() const
    requires std::is_pointer_v<T>
  {
    return value_;
  }

 private:
  T value_;
};
