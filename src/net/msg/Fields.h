// The field kinds of payload field lists, and how the Encoder and the Decoder
// write and read each of them.
//
// A record or message declares its fields once, in wire order, as one static
// member function template instantiated for writing (This = const T*, Ctx =
// Encoder) and for reading (This = T*, Ctx = Decoder):
//
//   struct EntryRecord {
//     uint32_t owner = 0;
//     std::string entry_id;
//     bool is_dir = false;
//
//     template <typename This, typename Ctx>
//     static void Encode(This obj, Ctx& ctx) {
//       ctx % obj->owner % Pad4(obj->entry_id) % obj->is_dir;
//     }
//   };
//
// A record member of another list is then just `ctx % obj->entry`. The kinds:
//
//   obj->x                 8/16/32/64-bit integer, enumeration (its width),
//                          bool (one byte, any non-zero byte reads true)
//   Pad4(obj->s)           string padded to a multiple of 4 from its length
//                          word; NoPad(obj->s) unpadded. `s` is a std::string
//                          (owned copy) or a StrView (view into the receive
//                          buffer after decoding). A bare std::string does not
//                          compile: every string states its padding.
//   RawBlock(obj->bytes)   a fixed-size byte array as it is
//   ZeroFill(n)            n zero bytes written, n bytes skipped on reading
//   obj->record            any type with its own Encode field list
//   WithFmt(f, obj->rec)   a record whose layout takes a format argument:
//                          Record::EncodeFmt(f, obj, ctx)
//   Coll(obj->items)       collection: u32 total bytes, u32 count, elements
//   Counted(obj->items)    count-only collection: u32 count, elements
//   CollAs(obj->items, f) / CountedAs(obj->items, f)   elements by EncodeFmt
//   obj->map               std::map: u32 count, then key and value pairs
//   obj->names             list/vector/set of std::string: the string list
//                          (u32 total, u32 count, NUL-terminated strings)
//   obj->bits              BitStore (net/msg/BitStore.h)
//   PadFieldTo<Ctx> pad(ctx, 8);   pads the enclosing record to 8 bytes
//
// Conditions inside a list read the message's own header (`if
// (obj->feature_flags & 0x10) ctx % obj->offset;`): the factory copies the
// received header before decoding, so both directions see the same flags.
// Collection elements and map keys and values are written with the same
// `%`; std::string keys and values inside maps are unpadded strings.
//
// Every context other than Encoder and Decoder (the text form of
// net/msg/FieldText.h, test fillers) handles the same descriptor structs of
// namespace wire, so one list drives them all.
//
// Threading: no state; everything here works on the coder it is given.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"

// A string that, after decoding, points into the receive buffer instead of
// owning a copy. For sending, point it at text that outlives the encode; the
// terminator is written by the encoder. Valid only while the receive buffer
// lives.
struct StrView {
  const char* data = nullptr;
  uint32_t len = 0;

  static StrView Of(std::string_view text) { return StrView{text.data(), static_cast<uint32_t>(text.size())}; }
  std::string_view View() const { return data ? std::string_view(data, len) : std::string_view(); }
  std::string Str() const { return std::string(View()); }
};

namespace encdec {

// One string field to write: the bytes, their count and the field's alignment.
struct RawStringEnc {
  const char* data;
  uint32_t len;
  uint32_t alignment;
};
// One string field to read into an owned string.
struct StdString {
  std::string* str;
  uint32_t alignment;
};
// One string field to read in place: a pointer into the payload and the length.
struct RawStringDec {
  const char** data;
  uint32_t* len;
  uint32_t alignment;
};

// Writes: u32 length, the bytes, one NUL, then zero bytes up to a multiple of
// the alignment counted from the length word.
inline Encoder& operator%(Encoder& enc, const RawStringEnc& field) {
  enc.PutString(field.data, field.len, field.alignment);
  return enc;
}

// Reads a string field into `*field.str`; on any failure the string is empty.
inline Decoder& operator%(Decoder& dec, const StdString& field) {
  const char* text = nullptr;
  uint32_t len = 0;
  if (dec.GetString(field.alignment, text, len)) {
    field.str->assign(text, len);
  } else {
    dec.Fail();
    field.str->clear();
  }
  return dec;
}

// Reads a string field in place. The outputs are set as soon as the length
// word has been read; they are meaningful only when the whole decode succeeds.
inline Decoder& operator%(Decoder& dec, const RawStringDec& field) {
  dec.GetString(field.alignment, *field.data, *field.len);
  return dec;
}

}  // namespace encdec

namespace wire {

// Descriptors built on the spot around one field. They hold references to
// the field; S, C and R carry the constness of the field list's instance.
template <typename S, uint32_t kAlign>
struct StrField {
  S& str;
};
template <typename C, bool kWithTotal>
struct CollField {
  C& items;
};
template <typename C, bool kWithTotal, typename F>
struct CollFmtField {
  C& items;
  F format;
};
template <typename R, typename F>
struct FmtField {
  R& record;
  F format;
};
template <typename B>
struct BlockField {
  B* data;
  uint32_t size;
};
struct ZeroField {
  uint32_t size;
};

template <typename S>
concept StringLike = std::is_same_v<std::remove_const_t<S>, std::string> || std::is_same_v<std::remove_const_t<S>, StrView>;

// A type with its own field list.
template <typename R>
concept FieldRecord = requires(const R* in, R* out, Encoder& enc, Decoder& dec) {
  R::Encode(in, enc);
  R::Encode(out, dec);
};

template <typename T>
concept StringContainer = std::is_same_v<T, std::list<std::string>> || std::is_same_v<T, std::vector<std::string>> ||
                          std::is_same_v<T, std::set<std::string>>;

}  // namespace wire

template <wire::StringLike S>
wire::StrField<S, 4> Pad4(S& str) {
  return {str};
}
template <wire::StringLike S>
wire::StrField<S, 1> NoPad(S& str) {
  return {str};
}
// Writing a temporary: the descriptor lives until the end of the chain.
template <wire::StringLike S>
wire::StrField<const S, 4> Pad4(const S& str) {
  return {str};
}
template <wire::StringLike S>
wire::StrField<const S, 1> NoPad(const S& str) {
  return {str};
}
template <typename C>
wire::CollField<C, true> Coll(C& items) {
  return {items};
}
template <typename C>
wire::CollField<C, false> Counted(C& items) {
  return {items};
}
template <typename C, typename F>
wire::CollFmtField<C, true, F> CollAs(C& items, F format) {
  return {items, format};
}
template <typename C, typename F>
wire::CollFmtField<C, false, F> CountedAs(C& items, F format) {
  return {items, format};
}
template <typename F, typename R>
wire::FmtField<R, F> WithFmt(F format, R& record) {
  return {record, format};
}
template <typename B, size_t N>
  requires(sizeof(B) == 1)
wire::BlockField<B> RawBlock(B (&bytes)[N]) {
  return {bytes, static_cast<uint32_t>(N)};
}
template <typename B, size_t N>
  requires(sizeof(B) == 1)
wire::BlockField<B> RawBlock(std::array<B, N>& bytes) {
  return {bytes.data(), static_cast<uint32_t>(N)};
}
template <typename B, size_t N>
  requires(sizeof(B) == 1)
wire::BlockField<const B> RawBlock(const std::array<B, N>& bytes) {
  return {bytes.data(), static_cast<uint32_t>(N)};
}
inline wire::ZeroField ZeroFill(uint32_t size) { return {size}; }

// Strings.
template <typename S, uint32_t kAlign>
Encoder& operator%(Encoder& enc, const wire::StrField<S, kAlign>& field) {
  if constexpr (std::is_same_v<std::remove_const_t<S>, std::string>) {
    return enc % encdec::RawStringEnc{field.str.data(), static_cast<uint32_t>(field.str.size()), kAlign};
  } else {
    return enc % encdec::RawStringEnc{field.str.data, field.str.data ? field.str.len : 0, kAlign};
  }
}
template <typename S, uint32_t kAlign>
Decoder& operator%(Decoder& dec, const wire::StrField<S, kAlign>& field) {
  static_assert(!std::is_const_v<S>, "a field list is read through a non-const object pointer");
  if constexpr (std::is_same_v<S, std::string>) {
    return dec % encdec::StdString{&field.str, kAlign};
  } else {
    return dec % encdec::RawStringDec{&field.str.data, &field.str.len, kAlign};
  }
}

// Raw blocks and zero fill.
template <typename B>
Encoder& operator%(Encoder& enc, const wire::BlockField<B>& field) {
  enc.PutBlock(field.data, field.size);
  return enc;
}
template <typename B>
Decoder& operator%(Decoder& dec, const wire::BlockField<B>& field) {
  static_assert(!std::is_const_v<B>, "a field list is read through a non-const object pointer");
  dec.GetBlock(field.data, field.size);
  return dec;
}
inline Encoder& operator%(Encoder& enc, const wire::ZeroField& field) {
  enc.Skip(field.size);
  return enc;
}
inline Decoder& operator%(Decoder& dec, const wire::ZeroField& field) {
  dec.Skip(field.size);
  return dec;
}

// Records with their own field list, plain or with a format argument.
template <wire::FieldRecord R>
Encoder& operator%(Encoder& enc, const R& record) {
  R::Encode(&record, enc);
  return enc;
}
template <wire::FieldRecord R>
Decoder& operator%(Decoder& dec, R& record) {
  R::Encode(&record, dec);
  return dec;
}
template <typename R, typename F>
Encoder& operator%(Encoder& enc, const wire::FmtField<R, F>& field) {
  std::remove_const_t<R>::EncodeFmt(field.format, &std::as_const(field.record), enc);
  return enc;
}
template <typename R, typename F>
Decoder& operator%(Decoder& dec, const wire::FmtField<R, F>& field) {
  R::EncodeFmt(field.format, &field.record, dec);
  return dec;
}

// A record held by shared pointer: written as the record (a null pointer as a
// default record, so the layout stays whole), read into a fresh record.
template <wire::FieldRecord R>
Encoder& operator%(Encoder& enc, const std::shared_ptr<R>& record) {
  if (record) return enc % *record;
  return enc % R{};
}
template <wire::FieldRecord R>
Decoder& operator%(Decoder& dec, std::shared_ptr<R>& record) {
  record = std::make_shared<R>();
  return dec % *record;
}

namespace wire {

// Keys and values of maps: strings there are unpadded; everything else is
// written with its own `%`.
template <typename T>
void PutItem(Encoder& enc, const T& item) {
  if constexpr (std::is_same_v<T, std::string>) {
    enc % NoPad(item);
  } else {
    enc % item;
  }
}
template <typename T>
void GetItem(Decoder& dec, T& item) {
  if constexpr (std::is_same_v<T, std::string>) {
    dec % NoPad(item);
  } else {
    dec % item;
  }
}

template <typename C, typename V>
void Append(C& items, V&& item) {
  if constexpr (requires { items.push_back(std::forward<V>(item)); }) {
    items.push_back(std::forward<V>(item));
  } else {
    items.insert(std::forward<V>(item));
  }
}

template <typename C>
inline constexpr bool kIsScalarVector = false;
template <typename T, typename A>
inline constexpr bool kIsScalarVector<std::vector<T, A>> = Scalar<T>;

// Writes a collection over [first, last), each element by `put(element)`;
// the head is reserved and back-filled, so elements are visited once.
template <bool kWithTotal, typename It, typename Put>
void PutCollectionWith(Encoder& enc, It first, It last, Put put) {
  uint32_t start = enc.Length();
  uint32_t capacity_then = enc.Capacity();
  if constexpr (kWithTotal) enc.Put<uint32_t>(0);
  enc.Put<uint32_t>(0);
  uint32_t count = 0;
  for (; first != last; ++first, ++count) put(*first);
  if constexpr (kWithTotal) {
    enc.PatchU32(start, enc.Length() - start, capacity_then);
    enc.PatchU32(start + 4, count, capacity_then);
  } else {
    enc.PatchU32(start, count, capacity_then);
  }
}

// Reads a collection into `items`, each element by `get(decoder, element)`
// with the decoder it is handed. A missing head leaves `items` as it was;
// otherwise it is emptied and refilled up to the first element that fails.
// Nothing is reserved from the count beyond what the remaining bytes can
// hold: `put_default(enc)` writes one default element, and its size bounds
// what is reserved.
//
// The elements are read through a copy of the decoder that lives in this
// frame, so that its position and length stay in registers across the
// element readers inlined here; through `dec` itself, every field would store
// the position back, since element fields written through pointers may alias
// it. Sequences decode each element in place at their end (a vector
// within its reserved room), rather than into a temporary that is copied in
// after.
template <bool kWithTotal, typename C, typename Get, typename PutDefault>
void GetCollectionWith(Decoder& dec, C& items, Get get, PutDefault put_default) {
  uint32_t start = dec.Position();
  uint32_t total = 0;
  if constexpr (kWithTotal) dec.Get(total);
  uint32_t count;
  dec.Get(count);
  if (dec.Failed()) return;
  using V = typename C::value_type;
  if constexpr (kIsScalarVector<C>) {
    // Integers are fixed-width: when all of them are present, take them in
    // one copy over the vector sized to the count (no emptying first: the
    // elements it keeps are overwritten); otherwise read up to the shortfall
    // like any element.
    if (dec.Has(uint64_t{count} * sizeof(V))) {
      items.resize(count);
      dec.GetBlock(items.data(), count * static_cast<uint32_t>(sizeof(V)));
      if constexpr (kWithTotal) {
        if (dec.Position() - start != total) dec.Fail();
      }
      return;
    }
  }
  items.clear();
  if constexpr (requires { items.reserve(count); }) {
    // Room for no more elements than the remaining bytes can hold: a default
    // element's wire size is one a real element can have, so it bounds the
    // count from above.
    Encoder sizing = Encoder::Sizing();
    put_default(sizing);
    uint32_t fit = dec.Remaining() / std::max<uint32_t>(sizing.Length(), 1);
    items.reserve(std::min(count, fit));
  }
  Decoder local = dec;
  // In place where that takes no room an element may fail to fill: a vector
  // within what it has reserved, a list or deque always; temporaries after.
  uint32_t in_place = 0;
  if constexpr (requires { items.capacity(); }) {
    in_place = static_cast<uint32_t>(std::min<size_t>(count, items.capacity() - items.size()));
  } else if constexpr (requires { items.emplace_back(); }) {
    in_place = count;
  }
  uint32_t i = 0;
  if constexpr (requires { items.emplace_back(); }) {
    for (; i < in_place; ++i) {
      get(local, items.emplace_back());
      if (local.Failed()) {
        items.pop_back();
        break;
      }
    }
  }
  for (; i < count && !local.Failed(); ++i) {
    V item{};
    get(local, item);
    if (local.Failed()) break;
    Append(items, std::move(item));
  }
  dec = local;
  if constexpr (kWithTotal) {
    if (!dec.Failed() && dec.Position() - start != total) dec.Fail();
  }
}

template <bool kWithTotal, typename It>
void PutCollection(Encoder& enc, It first, It last) {
  if constexpr (std::contiguous_iterator<It> && Scalar<std::iter_value_t<It>>) {
    // Fixed-width integers in contiguous storage: one block, same bytes.
    using V = std::iter_value_t<It>;
    uint32_t start = enc.Length();
    uint32_t capacity_then = enc.Capacity();
    auto count = static_cast<uint32_t>(last - first);
    if constexpr (kWithTotal) enc.Put<uint32_t>(0);
    enc.Put<uint32_t>(count);
    enc.PutBlock(std::to_address(first), count * static_cast<uint32_t>(sizeof(V)));
    if constexpr (kWithTotal) {
      enc.PatchU32(start, enc.Length() - start, capacity_then);
      enc.PatchU32(start + 4, count, capacity_then);
    }
  } else {
    PutCollectionWith<kWithTotal>(enc, first, last, [&enc](const auto& item) { enc % item; });
  }
}
template <bool kWithTotal, typename C>
void GetCollection(Decoder& dec, C& items) {
  using V = typename C::value_type;
  GetCollectionWith<kWithTotal>(
      dec, items, [](Decoder& in, V& item) { in % item; }, [](Encoder& enc) { enc % V{}; });
}

}  // namespace wire

// Collections.
template <typename C, bool kWithTotal>
Encoder& operator%(Encoder& enc, const wire::CollField<C, kWithTotal>& field) {
  wire::PutCollection<kWithTotal>(enc, std::begin(field.items), std::end(field.items));
  return enc;
}
template <typename C, bool kWithTotal>
Decoder& operator%(Decoder& dec, const wire::CollField<C, kWithTotal>& field) {
  static_assert(!std::is_const_v<C>, "a field list is read through a non-const object pointer");
  wire::GetCollection<kWithTotal>(dec, field.items);
  return dec;
}
template <typename C, bool kWithTotal, typename F>
Encoder& operator%(Encoder& enc, const wire::CollFmtField<C, kWithTotal, F>& field) {
  using V = typename std::remove_const_t<C>::value_type;
  wire::PutCollectionWith<kWithTotal>(enc, std::begin(field.items), std::end(field.items),
                                      [&](const V& item) { V::EncodeFmt(field.format, &item, enc); });
  return enc;
}
template <typename C, bool kWithTotal, typename F>
Decoder& operator%(Decoder& dec, const wire::CollFmtField<C, kWithTotal, F>& field) {
  using V = typename C::value_type;
  wire::GetCollectionWith<kWithTotal>(
      dec, field.items, [&field](Decoder& in, V& item) { V::EncodeFmt(field.format, &item, in); },
      [&](Encoder& enc) {
        const V item{};
        V::EncodeFmt(field.format, &item, enc);
      });
  return dec;
}

// Maps: u32 count, then each key followed by its value, in the map's order.
template <typename K, typename V, typename Cmp, typename A>
Encoder& operator%(Encoder& enc, const std::map<K, V, Cmp, A>& map) {
  wire::PutCollectionWith<false>(enc, map.begin(), map.end(), [&enc](const auto& entry) {
    wire::PutItem(enc, entry.first);
    wire::PutItem(enc, entry.second);
  });
  return enc;
}
// A missing count leaves the map as it was; otherwise it is emptied and
// refilled. A key met twice keeps the later value, decoded into the entry.
template <typename K, typename V, typename Cmp, typename A>
Decoder& operator%(Decoder& dec, std::map<K, V, Cmp, A>& map) {
  uint32_t count;
  dec.Get(count);
  if (dec.Failed()) return dec;
  map.clear();
  for (uint32_t i = 0; i < count; ++i) {
    K key{};
    wire::GetItem(dec, key);
    if (dec.Failed()) break;
    wire::GetItem(dec, map.try_emplace(std::move(key)).first->second);
    if (dec.Failed()) break;
  }
  return dec;
}

// String lists: u32 total, u32 count, then each string and one NUL.
template <wire::StringContainer C>
Encoder& operator%(Encoder& enc, const C& names) {
  wire::PutCollectionWith<true>(enc, names.begin(), names.end(), [&enc](const std::string& name) {
    enc.PutBlock(name.data(), static_cast<uint32_t>(name.size()));
    enc.Put<uint8_t>(0);
  });
  return enc;
}
// Fails unless exactly `count` NUL-terminated strings fill the body. A list
// or vector is refilled in wire order; a set collapses equal strings. Each
// string is made in its place from the payload's bytes; a vector reserves
// room up front for a bounded number of them.
template <wire::StringContainer C>
Decoder& operator%(Decoder& dec, C& names) {
  uint32_t total;
  uint32_t count;
  dec.Get(total);
  dec.Get(count);
  if (dec.Failed()) return dec;
  names.clear();
  uint32_t body = total - 8;
  if (body == 0) {
    if (count != 0) dec.Fail();
    return dec;
  }
  if (total < 8 || !dec.Has(body) || count == 0) {
    dec.Fail();
    return dec;
  }
  const char* at = dec.Here();
  const char* const end = at + body;
  dec.Advance(body);
  if (end[-1] != '\0') {
    dec.Fail();
    return dec;
  }
  if constexpr (requires { names.reserve(count); }) {
    // Room up front for as many strings as a page of names holds; a longer
    // list grows as its strings are read, so a count that claims more
    // strings than the body holds reserves little.
    constexpr uint32_t kReservedNames = 4096;
    names.reserve(std::min({count, body, kReservedNames}));
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (at == end) {
      dec.Fail();
      return dec;
    }
    // Found: the body ends with a NUL.
    const char* nul = static_cast<const char*>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
    if constexpr (requires { names.emplace_back(at, nul); }) {
      names.emplace_back(at, nul);
    } else {
      names.emplace(at, nul);
    }
    at = nul + 1;
  }
  if (at != end) dec.Fail();
  return dec;
}

// Pads a record to a multiple of `alignment` bytes counted from where the
// guard was made, when the guard goes out of scope: zero bytes on writing,
// skipped bytes on reading (missing bytes fail the decoder). Other contexts
// ignore it.
template <typename Ctx>
class PadFieldTo {
 public:
  PadFieldTo(Ctx&, uint32_t) {}
};
namespace wire {
inline uint32_t Position(const Encoder& enc) { return enc.Length(); }
inline uint32_t Position(const Decoder& dec) { return dec.Position(); }
inline void PadBy(Encoder& enc, uint32_t n) { enc.Skip(n); }
inline void PadBy(Decoder& dec, uint32_t n) { dec.Advance(n); }

template <typename Coder>
class PadGuard {
 public:
  PadGuard(Coder& coder, uint32_t alignment) : coder_(coder), start_(Position(coder)), alignment_(alignment) {}
  ~PadGuard() {
    uint32_t rest = (Position(coder_) - start_) % alignment_;
    if (rest != 0) PadBy(coder_, alignment_ - rest);
  }
  PadGuard(const PadGuard&) = delete;
  PadGuard& operator=(const PadGuard&) = delete;

 private:
  Coder& coder_;
  uint32_t start_;
  uint32_t alignment_;
};
}  // namespace wire

template <>
class PadFieldTo<Encoder> : public wire::PadGuard<Encoder> {
 public:
  using PadGuard::PadGuard;
};
template <>
class PadFieldTo<Decoder> : public wire::PadGuard<Decoder> {
 public:
  using PadGuard::PadGuard;
};
