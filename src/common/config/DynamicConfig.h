// DynamicConfig<T>: a configuration item that the management server may
// change at run time. Values are sequentially consistent atomics, so any
// thread reads Val() without a lock while settings are applied.
//
// A double is held as its 64-bit pattern in the atomic and compared as a
// number: NaN differs from every value, -0 equals 0.
//
// Threading: sets of one item must not overlap (the changed report compares
// and then stores in separate steps); readers use Val() only.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "common/config/BaseConfig.h"

template <typename T>
class DynamicConfig : public BaseConfig<T> {
 public:
  using typename BaseConfig<T>::Converter;

  DynamicConfig() = default;

  // Converts the default at once; a converter that rejects it makes the
  // constructor throw InvalidConfigException.
  DynamicConfig(std::string key, std::string default_str, CfgInType in_type = CfgInPlain, Converter converter = {})
      : BaseConfig<T>(std::move(key), std::move(default_str), in_type, std::move(converter)) {
    T value = this->ConvertDefault();
    value_ = value;
    last_set_value_ = value;
  }

  DynamicConfig(const DynamicConfig&) = delete;
  DynamicConfig& operator=(const DynamicConfig& other) {
    if (this == &other) return *this;
    BaseConfig<T>::operator=(other);
    value_ = other.value_.load();
    synced_value_ = other.synced_value_.load();
    last_set_value_ = other.last_set_value_.load();
    sync_enabled_ = other.sync_enabled_;
    return *this;
  }
  ~DynamicConfig() = default;

  // Sets *changed (when given) to whether the value differs from the one the
  // last successful set stored.
  [[nodiscard]] LormErr InitStr(std::string text, bool throw_on_error, bool* changed) override {
    T value{};
    LormErr err = this->Convert(value, text, throw_on_error);
    if (err != LormErr_OK) return err;
    if (changed) *changed = value != last_set_value_.load();
    value_ = value;
    last_set_value_ = value;
    return err;
  }

  [[nodiscard]] LormErr SetStr(std::string text, bool* changed) override {
    return this->InitStr(std::move(text), false, changed);
  }

  bool IsChanging() const override { return sync_enabled_ && value_.load() != synced_value_.load(); }
  bool IsDynamic() const override { return true; }
  void Sync() override {
    if (sync_enabled_) synced_value_ = value_.load();
  }

  T Val() const override { return value_.load(); }

 private:
  std::atomic<T> value_{};
  std::atomic<T> synced_value_{};    // as of the last Sync()
  std::atomic<T> last_set_value_{};  // reference of the changed report
  bool sync_enabled_ = false;        // nothing enables it yet
};
