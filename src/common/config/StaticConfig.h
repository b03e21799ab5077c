// StaticConfig<T>: a configuration item that only loading sets; run-time sets
// are refused with NotSupported.
//
// Threading: written while the configuration is built and loaded, before other
// threads start; read without synchronisation afterwards. SetUnlocked gives
// readers on other threads no ordering.
#pragma once

#include <string>
#include <utility>

#include "common/config/BaseConfig.h"

template <typename T>
class StaticConfig : public BaseConfig<T> {
 public:
  using typename BaseConfig<T>::Converter;

  // An empty item: no key, no default, value zero, false or empty.
  StaticConfig() = default;

  // Converts the default at once; a converter that rejects it makes the
  // constructor throw InvalidConfigException.
  StaticConfig(std::string key, std::string default_str, CfgInType in_type = CfgInPlain, Converter converter = {})
      : BaseConfig<T>(std::move(key), std::move(default_str), in_type, std::move(converter)),
        value_(this->ConvertDefault()) {}

  StaticConfig(const StaticConfig&) = delete;
  StaticConfig& operator=(const StaticConfig&) = delete;
  StaticConfig& operator=(StaticConfig&& other) noexcept {
    BaseConfig<T>::operator=(std::move(other));
    value_ = std::move(other.value_);
    return *this;
  }
  ~StaticConfig() = default;

  [[nodiscard]] LormErr InitStr(std::string text, bool throw_on_error, bool* /*changed*/) override {
    T value{};
    LormErr err = this->Convert(value, text, throw_on_error);
    if (err == LormErr_OK) value_ = std::move(value);
    return err;
  }

  T Val() const override { return value_; }

  // Stores `value` as it is: no conversion, no check, no lock.
  virtual void SetUnlocked(T value) { value_ = std::move(value); }

 private:
  T value_{};
};
