// The exception family of the agent. Exceptions are kept for configuration
// errors, module start failures, socket failures and fatal signals; ordinary
// failures travel as LormErr codes. what() answers the message, never the name.
#pragma once

#include <exception>
#include <string>

class NamedException : public std::exception {
 public:
  // A null message is stored as "<unexpected nullptr>".
  NamedException(const char* name, const char* message);
  NamedException(const char* name, const std::string& message) : NamedException(name, message.c_str()) {}
  ~NamedException() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string message_;
};

#define LORM_NAMED_EXCEPTION(Class, Base)                                   \
  class Class : public Base {                                               \
   public:                                                                  \
    explicit Class(const char* message) : Base(#Class, message) {}          \
    explicit Class(const std::string& message) : Base(#Class, message) {}   \
    ~Class() override = default;                                            \
                                                                            \
   protected:                                                               \
    Class(const char* name, const char* message) : Base(name, message) {}   \
    Class(const char* name, const std::string& message) : Base(name, message) {} \
  }

LORM_NAMED_EXCEPTION(InvalidConfigException, NamedException);
LORM_NAMED_EXCEPTION(ModuleInitException, NamedException);
LORM_NAMED_EXCEPTION(SocketException, NamedException);
