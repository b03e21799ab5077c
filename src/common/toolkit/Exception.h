// Exception: a plain exception with one message, outside the NamedException
// family; thrown only for states that must not happen (the work queue's).
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  // A null message is stored as "<unexpected nullptr>".
  explicit Exception(const char* message) : message_(message ? message : "<unexpected nullptr>") {}
  explicit Exception(const std::string& message) : message_(message) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
