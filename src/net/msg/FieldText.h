// FieldText: a text context for field lists, so that a class that wants a
// generic log form gets it from the list it already has:
//
//   std::string ToStr() const override { return FieldsToStr(*this); }
//
// gives the values in wire order, space-separated: integers in decimal,
// bools as 0/1, strings as they are, raw blocks in hex, records in
// parentheses, collections in brackets, maps as {key:value ...}. Fields are
// unnamed; a class whose log form names its fields writes ToStr by hand.
// Conditional fields appear exactly when they would be written.
//
// Threading: a value object for one call.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "net/msg/BitStore.h"
#include "net/msg/Fields.h"

class FieldText {
 public:
  std::string Take() { return std::move(text_); }

  template <wire::Scalar T>
  FieldText& operator%(const T& value) {
    Sep();
    if constexpr (std::is_enum_v<T>) {
      Int(static_cast<std::underlying_type_t<T>>(value));
    } else {
      Int(value);
    }
    return *this;
  }
  FieldText& operator%(const bool& value) {
    Sep();
    text_ += value ? '1' : '0';
    return *this;
  }
  template <typename S, uint32_t kAlign>
  FieldText& operator%(const wire::StrField<S, kAlign>& field) {
    Sep();
    if constexpr (std::is_same_v<std::remove_const_t<S>, std::string>) {
      text_ += field.str;
    } else {
      text_ += field.str.View();
    }
    return *this;
  }
  template <typename B>
  FieldText& operator%(const wire::BlockField<B>& field) {
    Sep();
    for (uint32_t i = 0; i < field.size; ++i) fmt::format_to(std::back_inserter(text_), "{:02x}", uint8_t(field.data[i]));
    return *this;
  }
  FieldText& operator%(const wire::ZeroField&) { return *this; }
  template <wire::FieldRecord R>
  FieldText& operator%(const R& record) {
    Open('(');
    R::Encode(&record, *this);
    Close(')');
    return *this;
  }
  template <typename R, typename F>
  FieldText& operator%(const wire::FmtField<R, F>& field) {
    Open('(');
    std::remove_const_t<R>::EncodeFmt(field.format, &std::as_const(field.record), *this);
    Close(')');
    return *this;
  }
  template <wire::FieldRecord R>
  FieldText& operator%(const std::shared_ptr<R>& record) {
    if (record) return *this % *record;
    Sep();
    text_ += "null";
    return *this;
  }
  template <typename C, bool kWithTotal>
  FieldText& operator%(const wire::CollField<C, kWithTotal>& field) {
    Open('[');
    for (const auto& item : field.items) *this % item;
    Close(']');
    return *this;
  }
  template <typename C, bool kWithTotal, typename F>
  FieldText& operator%(const wire::CollFmtField<C, kWithTotal, F>& field) {
    Open('[');
    for (const auto& item : field.items) {
      Open('(');
      std::remove_cvref_t<decltype(item)>::EncodeFmt(field.format, &item, *this);
      Close(')');
    }
    Close(']');
    return *this;
  }
  template <typename K, typename V, typename Cmp, typename A>
  FieldText& operator%(const std::map<K, V, Cmp, A>& map) {
    Open('{');
    for (const auto& [key, value] : map) {
      Item(key);
      text_ += ':';
      fresh_ = true;
      Item(value);
    }
    Close('}');
    return *this;
  }
  template <wire::StringContainer C>
  FieldText& operator%(const C& names) {
    Open('[');
    for (const auto& name : names) {
      Sep();
      text_ += name;
    }
    Close(']');
    return *this;
  }
  FieldText& operator%(const BitStore& bits) {
    Sep();
    fmt::format_to(std::back_inserter(text_), "bits{}:", bits.Size());
    for (uint32_t i = 0; i < bits.Size(); ++i)
      if (bits.GetBit(i)) fmt::format_to(std::back_inserter(text_), "{},", i);
    return *this;
  }

 private:
  template <typename T>
  void Int(T value) {
    if constexpr (sizeof(T) == 1) {
      fmt::format_to(std::back_inserter(text_), "{}", int{value});
    } else {
      fmt::format_to(std::back_inserter(text_), "{}", value);
    }
  }
  template <typename T>
  void Item(const T& item) {
    if constexpr (std::is_same_v<T, std::string>) {
      Sep();
      text_ += item;
    } else {
      *this % item;
    }
  }
  void Sep() {
    if (!fresh_) text_ += ' ';
    fresh_ = false;
  }
  void Open(char bracket) {
    Sep();
    text_ += bracket;
    fresh_ = true;
  }
  void Close(char bracket) {
    text_ += bracket;
    fresh_ = false;
  }

  std::string text_;
  bool fresh_ = true;
};

// The values of `obj`'s field list as text (see above). For a message, the
// payload fields only; the header is not printed.
template <typename T>
std::string FieldsToStr(const T& obj) {
  FieldText text;
  T::Encode(&obj, text);
  return text.Take();
}
