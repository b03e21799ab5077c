// BaseConfig<T>: the typed part of a configuration item: the optional
// converter, the conversion step shared by loading and run-time sets, the
// per-type format check and the printing of a value. The value itself lives
// in StaticConfig or DynamicConfig.
//
// Threading: see ConfigItem.h.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>

#include "common/config/ConfigItem.h"
#include "common/toolkit/NamedException.h"

template <typename T>
class BaseConfig : public ConfigItem {
 public:
  // Turns a text into a value on its own; may rewrite the text. False rejects.
  using Converter = std::function<bool(std::string&, T&)>;

  BaseConfig(std::string key, std::string default_str, CfgInType in_type, Converter converter)
      : ConfigItem(std::move(key), std::move(default_str), in_type), converter_(std::move(converter)) {}

  std::string Key() const override { return key_; }
  std::string Default() const override { return default_str_; }

  std::string StrVal() const override {
    if constexpr (std::is_same_v<T, cfg::IntSet>) {
      return cfg::IntSetText(Val(), in_type_);
    } else {
      std::string plain = PlainText(Val());
      if (in_type_ != CfgInHuman) return plain;
      return UnitTools::Int64ToHumanStr(strtoll(plain.c_str(), nullptr, 10));
    }
  }

  bool FormatCheck(std::string& text) const override {
    constexpr bool kUnsigned = std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned short> ||
                               std::is_same_v<T, unsigned long>;
    if constexpr (kUnsigned) {
      if (!cfg::FormatCheck<T>(text, in_type_)) return false;
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>) {
      if (in_type_ == CfgInHuman) {
        if (!UnitTools::IsValidHumanStr(text)) return false;
      } else {
        size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        if (!StringTk::IsDigital(text.substr(start))) return false;
      }
    } else if constexpr (std::is_same_v<T, double>) {
      if (!(in_type_ == CfgInHuman ? UnitTools::IsValidHumanStr(text) : cfg::IsPlainDecimal(text))) return false;
    } else {
      if (in_type_ == CfgInHuman && !UnitTools::IsValidHumanStr(text)) return false;
    }
    if (converter_) {
      T scratch{};
      if (!converter_(text, scratch)) return false;
    }
    if constexpr (kUnsigned || std::is_same_v<T, bool>) cfg::RemovePrefixZero<T>(text);
    return true;
  }

  virtual T Val() const = 0;

  // Converts `text` into `out`. A converter, when set, does the whole reading
  // and may reject. Without one the lenient reading never fails, except that
  // with `throw_on_error` (a strict load, or the default text) an integer
  // item whose text does not start with a number throws as a rejection does.
  [[nodiscard]] LormErr Convert(T& out, std::string& text, bool throw_on_error) const {
    if (converter_) {
      if (converter_(text, out)) return LormErr_OK;
      if (throw_on_error) throw InvalidValue();
      return LormErr_InvalidArgument;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      out = text;
    } else {
      // Read the lenient way, "abc" or "" would be 0: a port of 0 is a
      // random one, a count or an interval of 0 something nobody wrote. So
      // the loading of the file and the arguments refuses it; whatever
      // starts with a number ("12abc", "007", "-1", "8M") keeps the lenient
      // reading. Run-time sets are never strict and still read it as 0.
      if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (throw_on_error && !cfg::StartsWithInteger(text)) throw InvalidValue();
      }
      cfg::Convert<T>(text, out, in_type_);
    }
    return LormErr_OK;
  }

 protected:
  BaseConfig() : ConfigItem("", "", CfgInPlain) {}
  BaseConfig(const BaseConfig&) = default;
  BaseConfig& operator=(const BaseConfig&) = default;
  // Exchanges the texts with the source's and leaves it without a converter.
  BaseConfig& operator=(BaseConfig&& other) noexcept {
    key_.swap(other.key_);
    default_str_.swap(other.default_str_);
    in_type_ = other.in_type_;
    converter_ = std::move(other.converter_);
    other.converter_ = nullptr;
    return *this;
  }
  ~BaseConfig() = default;

  // The default text converted; throws when the converter rejects it.
  T ConvertDefault() {
    std::string text = default_str_;
    T value{};
    (void)Convert(value, text, true);
    return value;
  }

  InvalidConfigException InvalidValue() const {
    return InvalidConfigException("The value of cfg argument '" + key_ + "' is invalid");
  }

  static std::string PlainText(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return value;
    } else if constexpr (std::is_same_v<T, bool>) {
      return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
      return cfg::ShortestText(value);
    } else {
      return std::to_string(value);
    }
  }

  Converter converter_;
};
