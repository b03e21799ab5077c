// The wire form of NIC records and NIC lists.
//
// A list is a u32 count of the records really written, then the records, each
// in the layout its NicAddressFormat selects:
//
//   marked (kMarked)  u32 0xFFFFFFFF, u8 family (0 IPv4, 1 IPv6), 3 zero,
//                     16 address bytes (IPv4: 4 bytes then 12 zero),
//                     16 name bytes, u8 type, 3 zero           = 44 bytes
//   mark (kMark)      the same with `mark` in place of 0xFFFFFFFF
//   legacy            4 IPv4 address bytes, 16 name bytes, u8 type, 3 zero
//                     = 24 bytes; an IPv6 record is not written at all
//   then              u32 state (kState), u32 protocol (kProtocol)
//
// A reader with kMarked also accepts legacy records (first word not
// 0xFFFFFFFF), so 255.255.255.255 cannot travel in the legacy layout.
//
// In a field list a NIC list is one field:
//
//   ctx % NicListAs(obj->nic_list, NicAddressFormat{NicAddressFormat::kMark});
//
// The text form of a field list (FieldText) shows the records the layout
// writes, each as NicAddress::ToStr, in brackets.
//
// Threading: encoding reads `state` and `protocol` without a lock (atomics);
// the caller keeps the list itself unchanged while it is encoded.
#pragma once

#include <iterator>
#include <type_traits>

#include "net/msg/FieldText.h"
#include "net/msg/Fields.h"
#include "net/sock/NicAddress.h"

namespace wire {
template <typename C>
struct NicListField {
  C& items;
  NicAddressFormat format;
};
}  // namespace wire

template <typename C>
wire::NicListField<C> NicListAs(C& items, NicAddressFormat format) {
  return {items, format};
}

// Writes a NIC list over [first, last): the count is back-filled with the
// records actually written (the legacy layout skips IPv6 records). A sizing
// pass only grows the length.
template <typename It>
void PutCollectionAs(Encoder& enc, It first, It last, NicAddressFormat format) {
  uint32_t start = enc.Length();
  uint32_t capacity_then = enc.Capacity();
  enc.Put<uint32_t>(0);
  uint32_t count = 0;
  for (; first != last; ++first) {
    if (NicAddress::EncodeFmt(format, &*first, enc)) ++count;
  }
  enc.PatchU32(start, count, capacity_then);
}

// Reads a NIC list into `nics`. A missing count leaves `nics` as it was;
// otherwise it is emptied and refilled up to the first record that does not
// decode whole (the decoder is then failed).
void GetCollectionAs(Decoder& dec, NicAddressList& nics, NicAddressFormat format);

template <typename C>
Encoder& operator%(Encoder& enc, const wire::NicListField<C>& field) {
  PutCollectionAs(enc, std::begin(field.items), std::end(field.items), field.format);
  return enc;
}
template <typename C>
Decoder& operator%(Decoder& dec, const wire::NicListField<C>& field) {
  static_assert(!std::is_const_v<C>, "a field list is read through a non-const object pointer");
  GetCollectionAs(dec, field.items, field.format);
  return dec;
}

template <typename C>
FieldText& operator%(FieldText& text, const wire::NicListField<C>& field) {
  std::string records = "[";
  for (const NicAddress& nic : field.items) {
    if (field.format.IsLegacy() && nic.ip.type != IPADDR_IPV4) continue;
    if (records.size() > 1) records += ' ';
    records += nic.ToStr();
  }
  records += ']';
  return text % NoPad(std::as_const(records));
}
