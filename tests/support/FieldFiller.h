// FieldFiller: a field-list context that fills every field of a record or
// message with a distinct non-default value (integers from a counter, texts
// "f<n>", two elements per collection and map, a 64-bit BitStore with two
// bits set), so that generic codec checks run over payloads where every
// field carries bytes. Views point into texts the filler owns: keep the
// filler alive as long as the filled object.
//
// Conditions of the list see the object's header as the caller set it, so
// fill after setting the flags. A class whose layout depends on a filled
// value in a way the filler cannot honour (a block length taken from a
// field) builds its own sample instead.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "net/msg/BitStore.h"
#include "net/msg/Fields.h"

class FieldFiller {
 public:
  template <typename T>
  void Fill(T& obj) {
    T::Encode(&obj, *this);
  }

  template <wire::Scalar T>
  FieldFiller& operator%(T& value) {
    ++counter_;
    if constexpr (std::is_enum_v<T>) {
      value = static_cast<T>(1);
    } else {
      value = static_cast<T>(0x0102030405060708ull + counter_ * 0x0100010001000101ull);
    }
    return *this;
  }
  FieldFiller& operator%(bool& value) {
    value = true;
    return *this;
  }
  template <typename S, uint32_t kAlign>
  FieldFiller& operator%(const wire::StrField<S, kAlign>& field) {
    std::string text = "f" + std::to_string(++counter_);
    if constexpr (std::is_same_v<S, std::string>) {
      field.str = text;
    } else {
      texts_.push_back(text);
      field.str = StrView::Of(texts_.back());
    }
    return *this;
  }
  template <typename B>
  FieldFiller& operator%(const wire::BlockField<B>& field) {
    for (uint32_t i = 0; i < field.size; ++i) field.data[i] = static_cast<B>(++counter_);
    return *this;
  }
  FieldFiller& operator%(const wire::ZeroField&) { return *this; }
  template <wire::FieldRecord R>
  FieldFiller& operator%(R& record) {
    R::Encode(&record, *this);
    return *this;
  }
  template <typename R, typename F>
  FieldFiller& operator%(const wire::FmtField<R, F>& field) {
    R::EncodeFmt(field.format, &field.record, *this);
    return *this;
  }
  template <wire::FieldRecord R>
  FieldFiller& operator%(std::shared_ptr<R>& record) {
    record = std::make_shared<R>();
    return *this % *record;
  }
  template <typename C, bool kWithTotal>
  FieldFiller& operator%(const wire::CollField<C, kWithTotal>& field) {
    field.items.clear();
    for (int i = 0; i < 2; ++i) {
      typename C::value_type item{};
      *this % item;
      wire::Append(field.items, std::move(item));
    }
    return *this;
  }
  template <typename C, bool kWithTotal, typename F>
  FieldFiller& operator%(const wire::CollFmtField<C, kWithTotal, F>& field) {
    using V = typename C::value_type;
    field.items.clear();
    for (int i = 0; i < 2; ++i) {
      V item{};
      V::EncodeFmt(field.format, &item, *this);
      wire::Append(field.items, std::move(item));
    }
    return *this;
  }
  template <typename K, typename V, typename Cmp, typename A>
  FieldFiller& operator%(std::map<K, V, Cmp, A>& map) {
    map.clear();
    for (int i = 0; i < 2; ++i) {
      K key{};
      Item(key);
      Item(map[key]);
    }
    return *this;
  }
  template <wire::StringContainer C>
  FieldFiller& operator%(C& names) {
    names.clear();
    for (int i = 0; i < 2; ++i) wire::Append(names, "n" + std::to_string(++counter_));
    return *this;
  }
  FieldFiller& operator%(BitStore& bits) {
    bits.SetSize(64);
    bits.ClearBits();
    bits.SetBit(++counter_ % 32, true);
    bits.SetBit(32 + counter_ % 32, true);
    return *this;
  }

 private:
  template <typename T>
  void Item(T& item) {
    if constexpr (std::is_same_v<T, std::string>) {
      item = "k" + std::to_string(++counter_);
    } else {
      *this % item;
    }
  }

  uint64_t counter_ = 0;
  std::deque<std::string> texts_;
};
